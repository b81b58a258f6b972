// What a debugger attached to SMRAM sees of the variable driver that runs
// linked into this program (a Board with linked drivers, or a StoreSession):
// which store supplies a variable, the lock mailbox, the main store. A
// driver loaded from its image keeps its SMRAM to itself: every view is
// empty then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Guid.h"

struct NvramStore;
struct VarStoreModule;

namespace host {

// The running driver instance; null when no linked driver runs.
VarStoreModule* LinkedDriver();

// "main", "volatile", "StdDefaults" or "MfgDefaults": the earliest store of
// the running driver that holds the variable, as GetVariable takes it;
// empty when none holds it or no linked driver runs.
std::string LinkedVariableSource(std::u16string_view name, const EFI_GUID& guid);

struct MailboxSnapshot {
    bool FeatureKnown = false; // "Setup" has been read
    bool FeatureOn = false;
    bool Locked = false;
    bool LockedAtRuntime = false;
    bool WriteLockArmed = false;
    bool PolicyEnabled = false;
    bool EnforcementSuspended = false;
    unsigned FailedAttempts = 0;
};
// The lock mailbox as the running driver holds it; nullopt without a linked driver.
std::optional<MailboxSnapshot> LinkedMailbox();

// The running driver's main store; null without a linked driver or before it registered one.
const NvramStore* LinkedMainStore();

} // namespace host
