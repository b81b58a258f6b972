// The state of one SleepPrepSmm instance, reached through one pointer like
// VarStoreSmm's, so that the host can power the board off and on.
#pragma once

#include "platform/BoardIo.h"
#include "platform/Platform.h"

struct SleepPrepModule {
    PlatformContext Platform;
    const BOARD_IO* Io;
};

extern SleepPrepModule* gSleepPrep;

inline SleepPrepModule& SleepPrep() { return *gSleepPrep; }
