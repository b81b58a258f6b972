// What start-up keeps for one driver instance: the boot phases it has seen,
// the boot-time driver's mirror of the store images, the flash window and
// the runtime-services table whose variable entries it replaced.
#pragma once

#include "platform/Platform.h"
#include "varstore/startup/FlashWindow.h"
#include "varstore/store/PhaseFlags.h"
#include "varstore/write/Mirror.h"

struct StartupContext {
    PhaseFlags Phase;
    MirrorState Mirror;
    FlashWindow Window;                       // the flash region holding the main store
    EFI_RUNTIME_SERVICES* SmmRuntimeServices; // the table whose variable entries start-up replaces
};
