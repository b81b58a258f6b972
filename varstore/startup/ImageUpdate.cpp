#include "varstore/startup/ImageUpdate.h"

#include "platform/Guids.h"
#include "platform/ScopeGuard.h"
#include "platform/Try.h"
#include "varstore/flash/StorePages.h"
#include "varstore/startup/DriverContexts.h"
#include "varstore/store/FlashStoreHeader.h"
#include "varstore/write/SetVariable.h"
#include "varstore/write/WriteHooks.h"

namespace {

// Whether Image (Size bytes, read from flash) is a store copy: a firmware
// volume whose first file is the raw NVRAM file running to the volume's end.
bool IsStoreCopy(const UINT8* Image, UINT64 Size)
{
    UINT32 offset = FirstFileOffset(Image, UINTN(Size));
    if (offset == 0 || UINT64(offset) + FFS_FILE_HEADER_SIZE > Size) {
        return false;
    }
    const UINT8* file = Image + offset;
    return CompareMem(file + FFS_OFFSET_NAME, &NVRAM_STORE_FILE_GUID, sizeof(EFI_GUID)) == 0 &&
           file[FFS_OFFSET_TYPE] == EFI_FV_FILETYPE_RAW && UINT64(Load24(file + FFS_OFFSET_SIZE)) == Size - offset &&
           Load64(Image + FV_OFFSET_LENGTH) == Size;
}

// Pages for a main image of NewSize bytes, and a scratch pool whose slots
// can hold such an image; when either cannot be had, neither changes.
[[nodiscard]] EFI_STATUS ReserveLargerImage(ScratchPool& Scratch, const PlatformContext* Platform, UINT64 NewSize,
                                            UINT8** Pages)
{
    auto* pages = static_cast<UINT8*>(AllocateStorePages(Platform, NewSize));
    if (pages == nullptr) {
        return EFI_UNSUPPORTED;
    }
    UINT64 oldSlotSize = ScratchSlotSize(Scratch);
    if (NewSize > oldSlotSize) {
        if (EFI_ERROR(ResizeScratchPool(Scratch, Platform, NewSize))) {
            FreeStorePages(Platform, pages, NewSize);
            // The old size takes back the pages just given up. Should even
            // that fail, writes that need a scratch slot answer
            // EFI_OUT_OF_RESOURCES; no variable is lost.
            (void)ResizeScratchPool(Scratch, Platform, oldSlotSize);
            return EFI_UNSUPPORTED;
        }
    }
    *Pages = pages;
    return EFI_SUCCESS;
}

// Reads a new copy into a slot of Scratch and checks that it can be used: an
// erased backup area and a store copy at the new main location.
[[nodiscard]] EFI_STATUS CheckNewLocation(ScratchPool& Scratch, FLASH_ACCESS_SERVICE* Flash, UINT64 NewNvAddress,
                                          UINT64 NewBackupAddress, UINT64 NewSize)
{
    auto* slot = static_cast<UINT8*>(AllocScratch(Scratch, UINTN(NewSize)));
    if (slot == nullptr || Flash == nullptr) {
        FreeScratch(Scratch, slot);
        return EFI_SECURITY_VIOLATION;
    }
    EFI_STATUS status = EFI_SUCCESS;
    if (NewBackupAddress != 0) {
        if (EFI_ERROR(Flash->FlashRead(UINTN(NewBackupAddress), UINTN(NewSize), slot))) {
            status = EFI_SECURITY_VIOLATION;
        } else {
            for (UINT64 i = 0; i < NewSize; ++i) {
                if (slot[i] != 0xFF) {
                    status = EFI_SECURITY_VIOLATION;
                    break;
                }
            }
        }
    }
    if (!EFI_ERROR(status) &&
        (EFI_ERROR(Flash->FlashRead(UINTN(NewNvAddress), UINTN(NewSize), slot)) || !IsStoreCopy(slot, NewSize))) {
        status = EFI_SECURITY_VIOLATION;
    }
    FreeScratch(Scratch, slot);
    return status;
}

// The defaults entries of the StoreTable lie inside the main image; when the
// image moves they must move with it, both so that they never point into
// the freed pages and so that reopening them (which only looks inside the
// current image) finds them again.
void MoveDefaultsEntries(StoreTable& Table, const UINT8* OldBase, UINT64 OldSize, UINT8* NewBase)
{
    UINTN start = reinterpret_cast<UINTN>(OldBase);
    for (UINT32 i = 0; i < Table.Count; ++i) {
        NvramStore& entry = Table.Entries[i];
        UINTN base = reinterpret_cast<UINTN>(entry.Base);
        if (Table.Defaults[i] == DefaultsNone || &entry == Table.MainNvStore || base < start ||
            base - start > OldSize) {
            continue;
        }
        // Empty until reopened over the new image's content.
        entry.Base = NewBase + (base - start);
        entry.Size = 0;
        ResetStore(&entry);
    }
}

} // namespace

EFI_STATUS MergeIntoStoreImage(DriverContexts& Driver, VOID* Image, UINT64 ImageSize, BOOLEAN Replace)
{
    if (Image == nullptr || ImageSize == 0) {
        return EFI_INVALID_PARAMETER;
    }
    NvramStore* main = Driver.Store.Stores.MainNvStore;
    if (main == nullptr) {
        return EFI_NOT_READY;
    }
    if (Replace && ImageSize != main->Size) {
        return EFI_BAD_BUFFER_SIZE;
    }
    auto* image = static_cast<UINT8*>(Image);
    UINT32 offset = FirstFileOffset(image, UINTN(ImageSize));
    if (offset == 0 || UINT64(offset) + FFS_FILE_HEADER_SIZE > ImageSize ||
        Load64(image + FV_OFFSET_LENGTH) != ImageSize) {
        return EFI_VOLUME_CORRUPTED;
    }

    NvramStore incoming{};
    incoming.Base = image;
    incoming.Size = ImageSize;
    incoming.HeaderSize = offset + UINT32(FFS_FILE_HEADER_SIZE);
    incoming.Flags = main->Flags;
    incoming.Interface = &Driver.Flash.Memory.Ops;
    ResetStore(&incoming);
    ScanStore(&incoming);

    // Variables the image already holds stay as the image has them.
    const WriteHookTables* hooks = Driver.Write.Hooks;
    EFI_STATUS status = CopyStoreVariables(Driver.Flash, Driver.Write, &Driver.Platform, main, &incoming,
                                           hooks->RecoveryKeep, hooks->Preservation);
    if (!EFI_ERROR(status) && Replace) {
        return CommitStoreImage(Driver.Store, Driver.Flash, Driver.Write, &Driver.Platform, main, &incoming);
    }
    return status;
}

EFI_STATUS MoveMainStore(DriverContexts& Driver, UINT64 NewNvAddress, UINT64 NewBackupAddress, UINT64 NewSize)
{
    NvramStore* main = Driver.Store.Stores.MainNvStore;
    FlashStoreInterface& flash = Driver.Flash.Interface;
    const FlashWindow& window = Driver.Startup.Window;
    if (main == nullptr || main->Interface != &flash.Ops) {
        return EFI_UNSUPPORTED; // memory-only: there is no flash copy to move
    }
    if (NewSize == 0) {
        return EFI_INVALID_PARAMETER;
    }
    // Never while the window is unknown.
    if (!FlashWindowHolds(window, NewNvAddress, NewSize) ||
        (NewBackupAddress != 0 && !FlashWindowHolds(window, NewBackupAddress, NewSize))) {
        return EFI_SECURITY_VIOLATION;
    }

    UINT8* enlarged = nullptr;
    if (NewSize > main->Size) {
        EFI_TRY(ReserveLargerImage(Driver.Flash.Scratch, &Driver.Platform, NewSize, &enlarged));
    }
    // Until the image moves into them, the new pages go back on any failure.
    ScopeGuard releaseEnlarged([&] { FreeStorePages(&Driver.Platform, enlarged, NewSize); });

    EFI_TRY(CheckNewLocation(Driver.Flash.Scratch, flash.Flash, NewNvAddress, NewBackupAddress, NewSize));

    // The current content, from which the kept variables are carried over.
    NvramStore saved{};
    EFI_TRY(InitScratchStore(Driver.Flash, Driver.Write, &saved, UINTN(main->Size), main->HeaderSize, main->Flags));
    CopyMem(saved.Base, main->Base, UINTN(main->Size));
    ResetStore(&saved);
    ScanStore(&saved);
    VerifyStoreRecords(&saved);

    UINT64 oldSize = main->Size;
    if (enlarged != nullptr) {
        MoveDefaultsEntries(Driver.Store.Stores, main->Base, oldSize, enlarged);
        FreeStorePages(&Driver.Platform, main->Base, oldSize);
        main->Base = enlarged;
        releaseEnlarged.Disarm();
    }
    const UINT64 oldActive = flash.ActiveCopy;
    const UINT64 oldBackup = flash.BackupCopy;
    flash.ActiveCopy = NewNvAddress;
    flash.BackupCopy = NewBackupAddress;
    main->Size = NewSize;
    const StoreInterface* io = main->Interface;
    EFI_STATUS loaded = io->Reload(io, main->Base, UINTN(NewSize), FALSE, &main->HeaderSize);
    if (EFI_ERROR(loaded)) {
        // The new location is unusable: the store stays where it was, with
        // the content it had, so that later writes still program the old
        // copies and nothing is lost in this boot. The interface must point
        // at the old active copy again before the image's pointers convert.
        flash.ActiveCopy = oldActive;
        flash.BackupCopy = oldBackup;
        flash.ImageSize = UINTN(oldSize);
        main->Size = oldSize;
        CopyMem(main->Base, saved.Base, UINTN(oldSize));
        main->HeaderSize = saved.HeaderSize;
        (void)io->ConvertPointers(io, main->Base); // only re-points the interface at the copy; cannot fail
    }
    ResetStore(main);
    ScanStore(main);
    VerifyStoreRecords(main);
    const WriteHookTables* hooks = Driver.Write.Hooks;
    EFI_STATUS status = EFI_ERROR(loaded) ? loaded
                                          : CopyStoreVariables(Driver.Flash, Driver.Write, &Driver.Platform, &saved,
                                                               main, hooks->RecoveryKeep, hooks->Preservation);
    FreeScratch(Driver.Flash.Scratch, saved.Base);
    // The image moved or its content changed: the defaults descriptors and
    // the cache must not keep pointing into the old bytes.
    AfterStoreChange(Driver.Store, Driver.Write, main, StoreChange::WholeImage);
    if (!EFI_ERROR(loaded)) {
        MirrorStoreImages(Driver.Store, Driver.Startup.Mirror, MIRROR_NV_IMAGE | MIRROR_VOLATILE_IMAGE);
    }
    return status;
}
