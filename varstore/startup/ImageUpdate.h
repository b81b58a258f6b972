// The NVRAM image update interface: an SMM protocol through which a
// firmware-update component hands the driver a new store image, or tells it
// that the main store now lives at another flash location. Both keep the
// variables that store recovery keeps (Secure Boot keys, boot order, ...).
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

inline constexpr EFI_GUID NVRAM_IMAGE_UPDATE_PROTOCOL_GUID = {
    0xF3224A5E, 0x17A3, 0x47C2, {0xA3, 0x8B, 0x48, 0x14, 0x56, 0x86, 0x3C, 0x74}};

struct NVRAM_IMAGE_UPDATE_PROTOCOL;

// Adds the kept variables of the main store that the image lacks to the
// caller's image (changed in place); with Replace, the image then becomes
// the main store.
using NVRAM_IMPORT_STORE_IMAGE = EFI_STATUS(EFIAPI*)(const NVRAM_IMAGE_UPDATE_PROTOCOL* This, VOID* Image,
                                                     UINT64 ImageSize, BOOLEAN Replace);
// Switches the main store to the copies at NewNvAddress (and NewBackupAddress,
// 0 = none), adding the kept variables of the current store that it lacks.
using NVRAM_RELOCATE_MAIN_STORE = EFI_STATUS(EFIAPI*)(const NVRAM_IMAGE_UPDATE_PROTOCOL* This, UINT64 NewNvAddress,
                                                      UINT64 NewBackupAddress, UINT64 NewSize);

struct NVRAM_IMAGE_UPDATE_PROTOCOL {
    NVRAM_IMPORT_STORE_IMAGE ImportStoreImage;
    NVRAM_RELOCATE_MAIN_STORE RelocateMainStore;
};
static_assert(sizeof(NVRAM_IMAGE_UPDATE_PROTOCOL) == 2 * sizeof(VOID*));

struct DriverContexts;

// ImportStoreImage: the kept variables of the main store that Image lacks
// are added to it (changed in place); with Replace, Image then becomes the
// main store.
[[nodiscard]] EFI_STATUS MergeIntoStoreImage(DriverContexts& Driver, VOID* Image, UINT64 ImageSize, BOOLEAN Replace);

// RelocateMainStore: the main store moves to the copies at NewNvAddress (and
// NewBackupAddress, 0 = none), both inside the flash window, keeping the
// variables of the current store that the new copy lacks.
[[nodiscard]] EFI_STATUS MoveMainStore(DriverContexts& Driver, UINT64 NewNvAddress, UINT64 NewBackupAddress,
                                       UINT64 NewSize);
