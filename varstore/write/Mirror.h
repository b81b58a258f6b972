// Mirroring the store images into the boot-time variable driver's copies.
//
// The boot-time driver hands over its descriptors of the two store images
// once at start-up. After every successful write the changed SMRAM image is
// copied over its boot-time copy, until the boot-time driver asks to stop or
// a copy no longer matches.
#pragma once

#include "platform/Platform.h"
#include "varstore/store/NvramStore.h"

struct StoreContext;

// The boot-time driver's copies of the two store images, taken once from its
// descriptors.
struct MirrorState {
    UINT8* NvBase;
    UINT64 NvSize;
    UINT32 NvHeaderSize;
    UINT8* VolatileBase;
    UINT64 VolatileSize;
    UINT8* MirrorStatus;           // byte 0: stop mirroring; byte 1: bit 0 NV, bit 1 volatile refreshed
    BOOLEAN MirrorStopped;
};

// The images to mirror.
inline constexpr UINT8 MIRROR_NV_IMAGE = 0x01;
inline constexpr UINT8 MIRROR_VOLATILE_IMAGE = 0x02;

// Takes the boot-time image records once. A destination that reaches into
// SMRAM stops mirroring for good: SMM never writes into its own memory on
// another component's word.
void TakeMirrorRecords(MirrorState& Mirror, const PlatformContext* Platform, const NvramStore* BootNv,
                       const NvramStore* BootVolatile, UINT8* MirrorStatus);
// Copies the main and volatile store's images (Images: MIRROR_*) over their
// boot-time copies.
void MirrorStoreImages(const StoreContext& Store, MirrorState& Mirror, UINT8 Images);
