// The boot phases the store's rules depend on. Start-up owns the flags and
// sets each once; the layers below read them through the caller's reference.
#pragma once

#include "platform/BaseTypes.h"

// One-byte phase flags, each set once and never cleared (EnforceRuntimeAccess
// excepted, which the runtime-access switch turns back and forth).
struct PhaseFlags {
    BOOLEAN AtRuntime;             // the operating system has taken over
    BOOLEAN EnforceRuntimeAccess;  // with AtRuntime: hide boot-service-only variables
    BOOLEAN SmmLocked;             // SMM ready-to-lock seen: the check registry binds outside callers
    BOOLEAN ExitBootServicesSeen;  // boot services have ended
    BOOLEAN WriteLockArmed;        // variable SMI ArmWriteLock seen: the lock mailbox may lock
    BOOLEAN SmiLockedChecks;       // the first SMI SetVariable after SmmLocked has locked the check registry
};
