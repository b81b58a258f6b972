// Building the stores at start-up: the main non-volatile store loaded from
// flash (or kept in memory only), its defaults images, the 64 KiB volatile
// store, the name cache and the scratch pool, all in SMRAM pages kept for the
// life of the driver.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

struct DriverContexts;

// The GUID extension HOB in which the pre-memory phase says where the store lives.
inline constexpr EFI_GUID NVRAM_HOB_GUID = {0xC0EC00FD, 0xC2F8, 0x4E47, {0x90, 0xEF, 0x9C, 0x81, 0x55, 0x28, 0x5B, 0xEC}};

// Field offsets inside the store-location HOB's data.
inline constexpr UINTN NVRAM_HOB_NV_ADDRESS = 0x00;     // u64
inline constexpr UINTN NVRAM_HOB_BACKUP_ADDRESS = 0x08; // u64, 0 = no backup copy
inline constexpr UINTN NVRAM_HOB_NV_SIZE = 0x10;        // u32
inline constexpr UINTN NVRAM_HOB_MODE_FLAGS = 0x18;     // u32, NVRAM_MODE_*
inline constexpr UINTN NVRAM_HOB_DATA_SIZE = 0x1C;      // the fields end here

inline constexpr UINT64 MEMORY_STORE_SIZE = 0x30000;     // main store without the HOB
inline constexpr UINT64 MINIMUM_WORKING_SIZE = 0x10000;  // smallest scratch slot
inline constexpr UINT64 VOLATILE_STORE_SIZE = 0x10000;

// What the store-location HOB says, copied out of it.
struct StoreLocation {
    UINT64 NvAddress;
    UINT64 BackupAddress;
    UINT32 NvSize;
    UINT32 ModeFlags;
};

// Sets up the StoreTable, the volatile store, the name cache and the scratch
// pool. A store-location HOB too short for its fields is damaged input and is
// refused like one with a zero address: EFI_INVALID_PARAMETER.
[[nodiscard]] EFI_STATUS BuildStores(DriverContexts& Driver);

// Loads the main store (Location null: an empty memory-only store), rebuilds
// its defaults when asked or missing, and registers the stores.
[[nodiscard]] EFI_STATUS OpenMainStore(DriverContexts& Driver, const StoreLocation* Location);
