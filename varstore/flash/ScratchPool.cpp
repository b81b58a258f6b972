#include "varstore/flash/ScratchPool.h"

#include "varstore/VarStoreModule.h"
#include "varstore/flash/StorePages.h"

namespace {
ScratchPool& Pool() { return VarStore().Flash.Scratch; }
}

void InitScratchPool(UINT8* Base, UINTN Total)
{
    Pool().Base = Base;
    Pool().Total = Total;
    Pool().Busy = 0;
}

EFI_STATUS ResizeScratchPool(UINT64 SlotSize)
{
    if (SlotSize > ~UINT64(0) / SCRATCH_SLOTS - 7) {
        return EFI_OUT_OF_RESOURCES;
    }
    ReleaseScratchPool();
    UINT64 total = SCRATCH_SLOTS * ((SlotSize + 7) & ~UINT64(7));
    auto* base = static_cast<UINT8*>(AllocateStorePages(total));
    if (base == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    InitScratchPool(base, UINTN(total));
    return EFI_SUCCESS;
}

void ReleaseScratchPool()
{
    FreeStorePages(Pool().Base, Pool().Total);
    InitScratchPool(nullptr, 0);
}

// Every slot starts 8-byte aligned, as the tables and records placed in it
// need, whatever size the stores gave the pool.
UINTN ScratchSlotSize() { return (Pool().Total / SCRATCH_SLOTS) & ~UINTN(7); }

VOID* AllocScratch(UINTN Size)
{
    ScratchPool& pool = Pool();
    UINTN slotSize = ScratchSlotSize();
    if (pool.Base == nullptr || Size > slotSize) {
        return nullptr;
    }
    for (UINTN i = 0; i < SCRATCH_SLOTS; ++i) {
        UINT8 bit = UINT8(1u << i);
        if ((pool.Busy & bit) == 0) {
            pool.Busy |= bit;
            return pool.Base + i * slotSize;
        }
    }
    return nullptr;
}

void FreeScratch(VOID* Address)
{
    ScratchPool& pool = Pool();
    UINTN slotSize = ScratchSlotSize();
    if (pool.Base == nullptr) {
        return;
    }
    for (UINTN i = 0; i < SCRATCH_SLOTS; ++i) {
        if (Address == pool.Base + i * slotSize) {
            pool.Busy &= UINT8(~(1u << i));
            return;
        }
    }
}
