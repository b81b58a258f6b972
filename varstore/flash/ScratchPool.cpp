#include "varstore/flash/ScratchPool.h"

#include "varstore/flash/StorePages.h"

void InitScratchPool(ScratchPool& Pool, UINT8* Base, UINTN Total)
{
    Pool.Base = Base;
    Pool.Total = Total;
    Pool.Busy = 0;
}

EFI_STATUS ResizeScratchPool(ScratchPool& Pool, const PlatformContext* Platform, UINT64 SlotSize)
{
    if (SlotSize > ~UINT64(0) / SCRATCH_SLOTS - 7) {
        return EFI_OUT_OF_RESOURCES;
    }
    ReleaseScratchPool(Pool, Platform);
    UINT64 total = SCRATCH_SLOTS * ((SlotSize + 7) & ~UINT64(7));
    auto* base = static_cast<UINT8*>(AllocateStorePages(Platform, total));
    if (base == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    InitScratchPool(Pool, base, UINTN(total));
    return EFI_SUCCESS;
}

void ReleaseScratchPool(ScratchPool& Pool, const PlatformContext* Platform)
{
    FreeStorePages(Platform, Pool.Base, Pool.Total);
    InitScratchPool(Pool, nullptr, 0);
}

// Every slot starts 8-byte aligned, as the tables and records placed in it
// need, whatever size the stores gave the pool.
UINTN ScratchSlotSize(const ScratchPool& Pool) { return (Pool.Total / SCRATCH_SLOTS) & ~UINTN(7); }

VOID* AllocScratch(ScratchPool& Pool, UINTN Size)
{
    UINTN slotSize = ScratchSlotSize(Pool);
    if (Pool.Base == nullptr || Size > slotSize) {
        return nullptr;
    }
    for (UINTN i = 0; i < SCRATCH_SLOTS; ++i) {
        UINT8 bit = UINT8(1u << i);
        if ((Pool.Busy & bit) == 0) {
            Pool.Busy |= bit;
            return Pool.Base + i * slotSize;
        }
    }
    return nullptr;
}

void FreeScratch(ScratchPool& Pool, VOID* Address)
{
    UINTN slotSize = ScratchSlotSize(Pool);
    if (Pool.Base == nullptr) {
        return;
    }
    for (UINTN i = 0; i < SCRATCH_SLOTS; ++i) {
        if (Address == Pool.Base + i * slotSize) {
            Pool.Busy &= UINT8(~(1u << i));
            return;
        }
    }
}
