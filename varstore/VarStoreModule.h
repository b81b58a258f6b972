// The state of one VarStoreSmm instance. Firmware entry points have fixed UEFI
// signatures without a context argument, so the instance is reached through
// one pointer; powering the board off and on is a fresh instance over the
// same flash, and tests run many instances one after another in one process.
#pragma once

#include "platform/Platform.h"
#include "varstore/flash/FlashStore.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/store/NameCache.h"
#include "varstore/store/StoreTable.h"

// One-byte phase flags, each set once and never cleared (EnforceRuntimeAccess
// excepted, which the runtime-access switch turns back and forth).
struct PhaseFlags {
    BOOLEAN AtRuntime;             // the operating system has taken over
    BOOLEAN EnforceRuntimeAccess;  // with AtRuntime: hide boot-service-only variables
};

struct VarStoreModule {
    PlatformContext Platform;
    StoreTable Stores;
    NameCache Cache;
    PhaseFlags Phase;
    FlashStoreInterface FlashInterface; // the main store's flash interface
    ScratchPool Scratch;
};

// The running instance; set by the image entry (or by the host for tests).
extern VarStoreModule* gVarStore;

inline VarStoreModule& VarStore() { return *gVarStore; }

// Clears a freshly allocated instance to its load-time state.
void InitVarStoreModule(VarStoreModule* Module);
