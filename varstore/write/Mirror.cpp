#include "varstore/VarStoreModule.h"
#include "varstore/write/SetVariable.h"

namespace {

// Whether [Address, Address + Size) lies wholly outside SMRAM.
bool OutsideSmram(const VOID* Address, UINTN Size)
{
    return RangeOutsideSmram(&VarStore().Platform, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Address), Size);
}

} // namespace

void TakeMirrorRecords(const NvramStore* BootNv, const NvramStore* BootVolatile, UINT8* MirrorStatus)
{
    MirrorState& mirror = VarStore().Startup.Mirror;
    mirror.NvBase = BootNv->Base;
    mirror.NvSize = BootNv->Size;
    mirror.NvHeaderSize = BootNv->HeaderSize;
    mirror.VolatileBase = BootVolatile->Base;
    mirror.VolatileSize = BootVolatile->Size;
    mirror.MirrorStatus = MirrorStatus;
    if (!OutsideSmram(MirrorStatus, 2) || !OutsideSmram(mirror.NvBase, mirror.NvSize) ||
        !OutsideSmram(mirror.VolatileBase, mirror.VolatileSize)) {
        mirror.MirrorStopped = TRUE;
        mirror.MirrorStatus = nullptr; // never written
    }
}

void MirrorStoreImages(UINT8 Images)
{
    MirrorState& mirror = VarStore().Startup.Mirror;
    const StoreTable& table = VarStore().Store.Stores;
    const NvramStore* main = table.MainNvStore;
    const NvramStore* volatileStore = table.VolatileStore;
    if (mirror.MirrorStopped || mirror.MirrorStatus == nullptr || main == nullptr || volatileStore == nullptr) {
        return;
    }
    if (mirror.NvSize != main->Size || mirror.VolatileSize != volatileStore->Size ||
        mirror.NvHeaderSize != main->HeaderSize) {
        mirror.MirrorStopped = TRUE;
        mirror.MirrorStatus[0] = 1;
        return;
    }
    if ((Images & MIRROR_NV_IMAGE) != 0) {
        mirror.MirrorStatus[1] |= MIRROR_NV_IMAGE;
        CopyMem(mirror.NvBase, main->Base, main->Size);
    }
    if ((Images & MIRROR_VOLATILE_IMAGE) != 0) {
        mirror.MirrorStatus[1] |= MIRROR_VOLATILE_IMAGE;
        CopyMem(mirror.VolatileBase, volatileStore->Base, volatileStore->Size);
    }
}
