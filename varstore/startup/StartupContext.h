// What start-up keeps for one driver instance: the boot phases it has seen,
// the boot-time driver's mirror of the store images, the flash window and
// the runtime-services table whose variable entries it replaced.
#pragma once

#include "platform/Platform.h"
#include "varstore/startup/FlashWindow.h"
#include "varstore/store/PhaseFlags.h"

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

struct StartupContext {
    PhaseFlags Phase;
    MirrorState Mirror;
    FlashWindow Window;                       // the flash region holding the main store
    EFI_RUNTIME_SERVICES* SmmRuntimeServices; // the table whose variable entries start-up replaces
};
