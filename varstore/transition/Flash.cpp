// The flash layer's functions in their former forms, for callers outside
// flash/ that have not yet moved to the forms that take the pool, the
// platform or the phase: each reaches the running instance and calls the new
// form.
#include "varstore/VarStoreModule.h"
#include "varstore/flash/StorePages.h"

VOID* AllocateStorePages(UINT64 Size) { return AllocateStorePages(&VarStore().Platform, Size); }

void FreeStorePages(VOID* Pages, UINT64 Size) { FreeStorePages(&VarStore().Platform, Pages, Size); }

void InitScratchPool(UINT8* Base, UINTN Total) { InitScratchPool(VarStore().Flash.Scratch, Base, Total); }

EFI_STATUS ResizeScratchPool(UINT64 SlotSize)
{
    VarStoreModule& module = VarStore();
    return ResizeScratchPool(module.Flash.Scratch, &module.Platform, SlotSize);
}

void ReleaseScratchPool()
{
    VarStoreModule& module = VarStore();
    ReleaseScratchPool(module.Flash.Scratch, &module.Platform);
}

UINTN ScratchSlotSize() { return ScratchSlotSize(VarStore().Flash.Scratch); }

VOID* AllocScratch(UINTN Size) { return AllocScratch(VarStore().Flash.Scratch, Size); }

void FreeScratch(VOID* Address) { FreeScratch(VarStore().Flash.Scratch, Address); }

void InitFlashStoreInterface(FlashStoreInterface* Interface, FLASH_ACCESS_SERVICE* Flash, UINT64 ActiveCopy,
                             UINT64 BackupCopy)
{
    VarStoreModule& module = VarStore();
    InitFlashStoreInterface(Interface, &module.Flash.Scratch, &module.Startup.Phase, &module.Platform, Flash,
                            ActiveCopy, BackupCopy);
}

namespace {

EFI_STATUS TransitionalMemoryResetContent(const StoreInterface* This, UINT8* Base, UINTN Size)
{
    VarStoreModule& module = VarStore();
    return ResetMemoryStoreContent(module.Startup.Phase, &module.Platform, This, Base, Size);
}

} // namespace

// The slots of the instance's MemoryInterface but ResetContent, which reports
// through the running instance instead of the one the interface was set up for.
const StoreInterface MemoryStoreInterface = {
    MemoryBracket,     MemoryBracket,         MemoryErase,        MemoryWrite,  TransitionalMemoryResetContent,
    MemoryFinishReset, MemoryConvertPointers, MemoryVerifyHeader, MemoryReload,
};
