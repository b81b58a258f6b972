// The state of one VarStoreSmm instance. Firmware entry points have fixed UEFI
// signatures without a context argument, so the instance is reached through
// one pointer; powering the board off and on is a fresh instance over the
// same flash, and tests run many instances one after another in one process.
#pragma once

#include "platform/BoardIo.h"
#include "platform/BufferValidation.h"
#include "platform/Platform.h"
#include "varstore/auth/KeyVerification.h"
#include "varstore/flash/FlashStore.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/policy/PasswordMailbox.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/startup/FlashWindow.h"
#include "varstore/startup/SecureBootState.h"
#include "varstore/store/NameCache.h"
#include "varstore/store/StoreTable.h"
#include "varstore/write/MemoryOverwriteRequest.h"
#include "varstore/write/Defaults.h"
#include "varstore/write/StoreUpdate.h"
#include "varstore/write/StoreUsage.h"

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

// The boot-time variable driver's copies of the two store images, taken once
// from its descriptors at start-up. After every successful write the changed
// SMRAM image is copied over its boot-time copy, until the boot-time driver
// asks to stop or a copy no longer matches.
struct MirrorState {
    UINT8* NvBase;
    UINT64 NvSize;
    UINT32 NvHeaderSize;
    UINT8* VolatileBase;
    UINT64 VolatileSize;
    UINT8* MirrorStatus;           // byte 0: stop mirroring; byte 1: bit 0 NV, bit 1 volatile refreshed
    BOOLEAN MirrorStopped;
};

struct VarStoreModule {
    PlatformContext Platform;
    StoreTable Stores;
    StoreUsageState Usage;              // what compacted copies of the main and volatile store would hold
    NameCache Cache;
    PhaseFlags Phase;
    MirrorState Mirror;
    PreservationContext Preservation; // set while a preservation list runs
    SalvageOutcome Salvage;             // of the last new image built from a damaged store
    FlashStoreInterface FlashInterface; // the main store's flash interface
    ScratchPool Scratch;
    CheckRegistryState CheckRegistry;   // variable properties and write-check handlers
    const BOARD_IO* Io;                 // the board's ports; null when the platform has none
    const BUFFER_VALIDATION_PROTOCOL* BufferValidation; // null when the platform has none: no SMI is served
    WritePolicyState WritePolicy;       // the write-policy table, its SMI copy and dump
    MemoryOverwriteState MemoryOverwrite; // the memory-overwrite-request lock
    FlashWindow Window;                 // the flash region holding the main store
    const DefaultsResetContext* DefaultsReset; // set while a defaults reset copies the store
    SecureBootState SecureBoot;         // Secure Boot mode, vendor keys, pre-boot phase
    AuthModuleState Auth;               // the signature service and the digest buffers
    EFI_RUNTIME_SERVICES* SmmRuntimeServices; // the table whose variable entries start-up replaces
    PasswordMailboxState Mailbox;       // the lock mailbox and the password requests
    VOID* CertScratchPool;              // CERT_SCRATCH_POOL_SIZE bytes of SMRAM for the certificate parser
};

// The running instance; set by the image entry (or by the host for tests).
extern VarStoreModule* gVarStore;

inline VarStoreModule& VarStore() { return *gVarStore; }

// Clears a freshly allocated instance to its load-time state.
void InitVarStoreModule(VarStoreModule* Module);
