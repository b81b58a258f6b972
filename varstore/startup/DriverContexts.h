// Every context of one VarStoreSmm instance, by reference. Start-up builds
// the stores, fills the write, policy and Secure Boot state and publishes the
// services, so most of its steps reach nearly all of them; the root hands
// them over in this one piece at each entry point.
#pragma once

#include "platform/BoardIo.h"
#include "platform/Platform.h"
#include "varstore/auth/AuthContext.h"
#include "varstore/flash/FlashContext.h"
#include "varstore/policy/PolicyContext.h"
#include "varstore/smi/SmiContext.h"
#include "varstore/startup/StartupContext.h"
#include "varstore/store/StoreContext.h"
#include "varstore/write/WriteContext.h"

struct DriverContexts {
    StoreContext& Store;
    FlashContext& Flash;
    WriteContext& Write;
    AuthContext& Auth;
    PolicyContext& Policy;
    SmiContext& Smi;
    StartupContext& Startup;
    PlatformContext& Platform; // filled in by the library constructors
    const BOARD_IO*& Io;       // found by the library constructors; null when the board has no ports
};
