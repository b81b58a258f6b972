#include "varstore/startup/StoreBuild.h"

#include "platform/DxeServices.h"
#include "platform/Guids.h"
#include "platform/Try.h"
#include "platform/Hob.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/flash/StoreInterface.h"
#include "varstore/flash/StorePages.h"
#include "varstore/startup/DriverContexts.h"
#include "varstore/write/Defaults.h"

namespace {

// Absent is a normal case and leads to a memory-only store, while Damaged makes BuildStores stop
// with EFI_INVALID_PARAMETER.
enum class HobLookup { Absent, Found, Damaged };

// Finds the store-location HOB, copies its fields and takes the rebuild
// request out of it, so that a later phase does not rebuild again.
HobLookup ReadStoreLocationHob(const PlatformContext* Platform, StoreLocation* Location)
{
    VOID* list = nullptr;
    const EFI_SYSTEM_TABLE* system = Platform->SystemTable;
    if (system == nullptr || EFI_ERROR(GetSystemConfigurationTable(system, &EFI_HOB_LIST_GUID, &list)) ||
        list == nullptr) {
        return HobLookup::Absent;
    }
    const EFI_HOB_GUID_TYPE* hob = GetNextGuidHob(&NVRAM_HOB_GUID, list);
    if (hob == nullptr) {
        return HobLookup::Absent;
    }
    if (GetGuidHobDataSize(hob) < NVRAM_HOB_DATA_SIZE) {
        return HobLookup::Damaged;
    }
    auto* data = const_cast<UINT8*>(static_cast<const UINT8*>(GetGuidHobData(hob)));
    Location->NvAddress = Load64(data + NVRAM_HOB_NV_ADDRESS);
    Location->BackupAddress = Load64(data + NVRAM_HOB_BACKUP_ADDRESS);
    Location->NvSize = Load32(data + NVRAM_HOB_NV_SIZE);
    Location->ModeFlags = Load32(data + NVRAM_HOB_MODE_FLAGS);
    Store32(data + NVRAM_HOB_MODE_FLAGS, Location->ModeFlags & ~NVRAM_MODE_REBUILD_DEFAULTS);
    return HobLookup::Found;
}

DXE_SERVICES* DxeServicesTable(const PlatformContext* Platform)
{
    VOID* table = nullptr;
    const EFI_SYSTEM_TABLE* system = Platform->SystemTable;
    if (system == nullptr || EFI_ERROR(GetSystemConfigurationTable(system, &EFI_DXE_SERVICES_TABLE_GUID, &table))) {
        return nullptr;
    }
    return static_cast<DXE_SERVICES*>(table);
}

// Learns once which memory-space region holds the store copies. A region
// that does not hold both copies whole is of no use: unknown.
void QueryFlashWindow(FlashWindow& Window, const PlatformContext* Platform, const StoreLocation& Location)
{
    if (Window.Length != FLASH_WINDOW_NOT_QUERIED) {
        return;
    }
    Window = {0, 0};
    DXE_SERVICES* dxe = DxeServicesTable(Platform);
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor{};
    if (dxe == nullptr || dxe->GetMemorySpaceDescriptor == nullptr ||
        EFI_ERROR(dxe->GetMemorySpaceDescriptor(Location.NvAddress, &descriptor))) {
        return;
    }
    FlashWindow candidate{descriptor.BaseAddress, descriptor.Length};
    if (!FlashWindowHolds(candidate, Location.NvAddress, Location.NvSize)) {
        return;
    }
    if (Location.BackupAddress != 0 && !FlashWindowHolds(candidate, Location.BackupAddress, Location.NvSize)) {
        return;
    }
    Window = candidate;
}

FLASH_ACCESS_SERVICE* LocateFlashService(const PlatformContext* Platform)
{
    EFI_SMM_SYSTEM_TABLE2* smst = Platform->Smst;
    VOID* interface = nullptr;
    if (smst == nullptr || EFI_ERROR(smst->SmmLocateProtocol(&FLASH_ACCESS_PROTOCOL_GUID, nullptr, &interface)) ||
        interface == nullptr) {
        return nullptr;
    }
    auto* protocol = static_cast<FLASH_ACCESS_PROTOCOL*>(interface);
    FLASH_ACCESS_SERVICE* service = nullptr;
    if (protocol->GetService == nullptr || EFI_ERROR(protocol->GetService(&service))) {
        return nullptr;
    }
    return service;
}

} // namespace

EFI_STATUS BuildStores(DriverContexts& Driver)
{
    StoreLocation location{};
    HobLookup lookup = ReadStoreLocationHob(&Driver.Platform, &location);
    if (lookup == HobLookup::Damaged) {
        return EFI_INVALID_PARAMETER;
    }
    bool haveHob = lookup == HobLookup::Found;
    UINT64 working = haveHob ? (location.NvSize < MINIMUM_WORKING_SIZE ? MINIMUM_WORKING_SIZE : location.NvSize)
                             : MEMORY_STORE_SIZE;

    StoreTable& table = Driver.Store.Stores;
    ResetStoreTable(table);

    EFI_TRY(ResizeScratchPool(Driver.Flash.Scratch, &Driver.Platform, working));

    EFI_STATUS opened = OpenMainStore(Driver, haveHob ? &location : nullptr);
    if (EFI_ERROR(opened)) {
        return opened;
    }

    auto* volatileImage = static_cast<UINT8*>(AllocateStorePages(&Driver.Platform, VOLATILE_STORE_SIZE));
    if (volatileImage == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    SetMem(volatileImage, VOLATILE_STORE_SIZE, 0xFF);
    NvramStore volatileStore{};
    volatileStore.Base = volatileImage;
    volatileStore.Size = VOLATILE_STORE_SIZE;
    volatileStore.Flags = 0;
    volatileStore.HeaderSize = 0;
    volatileStore.Interface = &Driver.Flash.Memory.Ops;
    ResetStore(&volatileStore);
    VerifyStoreRecords(&volatileStore);
    table.VolatileStore = AppendStore(table, &volatileStore);
    if (table.VolatileStore == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }

    // The cache only speeds lookups up. Its pool holds a node for every
    // header record the stores can hold; where SMRAM cannot give that much,
    // a smaller pool still serves (variables without a node send their
    // lookups to the walk), and without memory for it, lookups walk.
    UINT64 storeBytes = 0;
    for (UINT32 i = 0; i < table.Count; ++i) {
        if ((table.Entries[i].Flags & NVRAM_STORE_READ_ONLY) == 0) {
            storeBytes += table.Entries[i].Size; // the defaults images lie inside the main store
        }
    }
    for (UINTN poolSize = CachePoolSizeFor(storeBytes); poolSize >= NAME_CACHE_SMALLEST_POOL; poolSize /= 2) {
        auto* cachePool = static_cast<UINT8*>(AllocateStorePages(&Driver.Platform, poolSize));
        if (cachePool != nullptr) {
            CacheStart(Driver.Store, cachePool, poolSize);
            break;
        }
    }

    // Every writable store must fit a scratch slot: compaction builds a whole image there.
    UINT64 largest = 0;
    for (UINT32 i = 0; i < table.Count; ++i) {
        const NvramStore& store = table.Entries[i];
        if ((store.Flags & NVRAM_STORE_READ_ONLY) == 0 && store.Size > largest) {
            largest = store.Size;
        }
    }
    if (largest > working) {
        EFI_TRY(ResizeScratchPool(Driver.Flash.Scratch, &Driver.Platform, largest));
    }
    return opened;
}

namespace {

// A variable whose record start-up finds but does not serve is lost at the
// next rebuild unless it can be salvaged: the board's log learns, once per
// store, how many records that is, where the first lies and why, and in which
// copy. The defaults images inside the main store are looked at too.
void ReportUnservedRecords(const FlashStoreInterface& Flash, const PlatformContext* Platform, const NvramStore& Main,
                           const StoreLocation& Location)
{
    bool backup = Location.BackupAddress != 0 && Flash.ActiveCopy == Location.BackupAddress;
    UINT8 copy = backup ? NVRAM_DETAIL_COPY_BACKUP : NVRAM_DETAIL_COPY_MAIN;
    NvramStore walk = Main;
    ScanStore(&walk);
    NvramStore defaults[2];
    const NvramStore* stores[3] = {&walk, OpenDefaultsStore(STD_DEFAULTS_NAME, &walk, &defaults[0]),
                                   OpenDefaultsStore(MFG_DEFAULTS_NAME, &walk, &defaults[1])};
    for (const NvramStore* store : stores) {
        UnservedRecords found;
        if (store == nullptr) {
            continue;
        }
        FindUnservedRecords(store, &found);
        if (found.Count != 0) {
            UINTN offset = BytesBetween(Main.Base, store->Base) + found.Offset;
            ReportNvramError(Platform, NVRAM_ERROR_STORE_DAMAGED, copy, found.Reason, UINT32(offset), found.Count);
        }
    }
}

} // namespace

EFI_STATUS OpenMainStore(DriverContexts& Driver, const StoreLocation* Location)
{
    StoreTable& table = Driver.Store.Stores;
    FlashStoreInterface& flashInterface = Driver.Flash.Interface;
    StoreLocation location{};
    UINT64 size = MEMORY_STORE_SIZE;
    if (Location != nullptr) {
        location = *Location;
        table.NvramModeFlags = location.ModeFlags;
        if (location.NvAddress == 0 || location.NvSize == 0) {
            return EFI_INVALID_PARAMETER;
        }
        QueryFlashWindow(Driver.Startup.Window, &Driver.Platform, location);
        size = location.NvSize;
    } else {
        table.NvramModeFlags = NVRAM_MODE_MEMORY_ONLY;
    }

    auto* image = static_cast<UINT8*>(AllocateStorePages(&Driver.Platform, size));
    if (image == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    bool memoryOnly = (table.NvramModeFlags & NVRAM_MODE_MEMORY_ONLY) != 0;
    UINT32 headerSize = 0;
    bool headerRepaired = false;
    if (Location != nullptr) {
        FLASH_ACCESS_SERVICE* flash = LocateFlashService(&Driver.Platform);
        if (flash == nullptr) {
            FreeStorePages(&Driver.Platform, image, size);
            return EFI_NOT_FOUND;
        }
        InitFlashStoreInterface(&flashInterface, &Driver.Flash.Scratch, &Driver.Startup.Phase, &Driver.Platform, flash,
                                location.NvAddress, location.BackupAddress);
        const StoreInterface* io = &flashInterface.Ops;
        EFI_STATUS loaded = io->Reload(io, image, UINTN(size), memoryOnly ? TRUE : FALSE, &headerSize);
        if (EFI_ERROR(loaded)) {
            FreeStorePages(&Driver.Platform, image, size);
            return loaded;
        }
        headerRepaired = loaded == RELOAD_HEADER_REPAIRED;
    } else {
        SetMem(image, UINTN(size), 0xFF);
    }

    NvramStore main{};
    main.Base = image;
    main.Size = size;
    main.HeaderSize = headerSize;
    main.Flags = NVRAM_STORE_NON_VOLATILE;
    main.Interface = memoryOnly ? &Driver.Flash.Memory.Ops : &flashInterface.Ops;
    ResetStore(&main);
    ReportUnservedRecords(flashInterface, &Driver.Platform, main, location);
    if (headerRepaired && !memoryOnly) {
        // The records came from a copy whose header was wrong: rewrite them
        // into a copy with a good one. On a failure the image still serves
        // them, and the next boot tries again.
        ScanStore(&main);
        NvramStore rebuilt;
        if (!EFI_ERROR(BuildCompactedStore(Driver.Flash, Driver.Write, &Driver.Platform, &main, nullptr, &rebuilt,
                                           nullptr))) {
            (void)CommitStoreImage(Driver.Store, Driver.Flash, Driver.Write, &Driver.Platform, &main, &rebuilt);
            FreeScratch(Driver.Flash.Scratch, rebuilt.Base);
        }
    }

    NvramStore defaults{};
    bool defaultsMissing = OpenDefaultsStore(STD_DEFAULTS_NAME, &main, &defaults) == nullptr;
    if (defaultsMissing) {
        table.NvramModeFlags |= NVRAM_MODE_REBUILD_DEFAULTS;
    }
    if ((table.NvramModeFlags & NVRAM_MODE_REBUILD_DEFAULTS) != 0) {
        // A failed rebuild leaves the store as it was; start-up goes on with it.
        (void)RebuildWithDefaults(Driver.Store, Driver.Flash, Driver.Write, &Driver.Platform, &main,
                                  defaultsMissing ? TRUE : FALSE, DEFAULTS_RESET_AT_STARTUP);
        table.NvramModeFlags &= ~NVRAM_MODE_REBUILD_DEFAULTS;
        location.ModeFlags &= ~NVRAM_MODE_REBUILD_DEFAULTS;
    }
    RegisterStores(table, &main);
    return EFI_SUCCESS;
}
