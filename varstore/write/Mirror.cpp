#include "varstore/write/Mirror.h"

#include "varstore/store/StoreContext.h"

namespace {

// Whether [Address, Address + Size) lies wholly outside SMRAM.
bool OutsideSmram(const PlatformContext* Platform, const VOID* Address, UINTN Size)
{
    return RangeOutsideSmram(Platform, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Address), Size);
}

} // namespace

void TakeMirrorRecords(MirrorState& Mirror, const PlatformContext* Platform, const NvramStore* BootNv,
                       const NvramStore* BootVolatile, UINT8* MirrorStatus)
{
    Mirror.NvBase = BootNv->Base;
    Mirror.NvSize = BootNv->Size;
    Mirror.NvHeaderSize = BootNv->HeaderSize;
    Mirror.VolatileBase = BootVolatile->Base;
    Mirror.VolatileSize = BootVolatile->Size;
    Mirror.MirrorStatus = MirrorStatus;
    if (!OutsideSmram(Platform, MirrorStatus, 2) || !OutsideSmram(Platform, Mirror.NvBase, Mirror.NvSize) ||
        !OutsideSmram(Platform, Mirror.VolatileBase, Mirror.VolatileSize)) {
        Mirror.MirrorStopped = TRUE;
        Mirror.MirrorStatus = nullptr; // never written
    }
}

void MirrorStoreImages(const StoreContext& Store, MirrorState& Mirror, UINT8 Images)
{
    const StoreTable& table = Store.Stores;
    const NvramStore* main = table.MainNvStore;
    const NvramStore* volatileStore = table.VolatileStore;
    if (Mirror.MirrorStopped || Mirror.MirrorStatus == nullptr || main == nullptr || volatileStore == nullptr) {
        return;
    }
    if (Mirror.NvSize != main->Size || Mirror.VolatileSize != volatileStore->Size ||
        Mirror.NvHeaderSize != main->HeaderSize) {
        Mirror.MirrorStopped = TRUE;
        Mirror.MirrorStatus[0] = 1;
        return;
    }
    if ((Images & MIRROR_NV_IMAGE) != 0) {
        Mirror.MirrorStatus[1] |= MIRROR_NV_IMAGE;
        CopyMem(Mirror.NvBase, main->Base, main->Size);
    }
    if ((Images & MIRROR_VOLATILE_IMAGE) != 0) {
        Mirror.MirrorStatus[1] |= MIRROR_VOLATILE_IMAGE;
        CopyMem(Mirror.VolatileBase, volatileStore->Base, volatileStore->Size);
    }
}
