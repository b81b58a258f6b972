// The state of one VarStoreSmm instance. Firmware entry points have fixed UEFI
// signatures without a context argument, so the instance is reached through
// one pointer; powering the board off and on is a fresh instance over the
// same flash, and tests run many instances one after another in one process.
#pragma once

// The facade and one context per layer, each declared in its own folder. The
// instance owns them; below the entry points each function takes the
// contexts it uses as parameters.
#include "platform/BoardIo.h"
#include "platform/Platform.h"
#include "varstore/auth/AuthContext.h"
#include "varstore/flash/FlashContext.h"
#include "varstore/policy/PolicyContext.h"
#include "varstore/smi/SmiContext.h"
#include "varstore/startup/StartupContext.h"
#include "varstore/store/StoreContext.h"
#include "varstore/write/WriteContext.h"

struct VarStoreModule {
    PlatformContext Platform;
    const BOARD_IO* Io;       // the board's ports; null when the platform has none
    StoreContext Store;       // store images in lookup order, name cache
    FlashContext Flash;       // main store's flash interface, scratch pool
    WriteContext Write;       // usage figures, preservation, salvage, memory-overwrite lock, defaults reset
    AuthContext Auth;         // signature service, Secure Boot state, certificate pool
    PolicyContext Policy;     // check registry, lock mailbox and passwords
    SmiContext Smi;           // write-policy table, buffer validation
    StartupContext Startup;   // phase flags, mirror, flash window, runtime-services table
};

// The running instance; set by the image entry (or by the host for tests).
extern VarStoreModule* gVarStore;

inline VarStoreModule& VarStore() { return *gVarStore; }

// Clears a freshly allocated instance to its load-time state.
void InitVarStoreModule(VarStoreModule* Module);
