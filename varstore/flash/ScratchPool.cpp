#include "varstore/flash/ScratchPool.h"

#include "varstore/VarStoreModule.h"

namespace {
ScratchPool& Pool() { return VarStore().Scratch; }
}

void InitScratchPool(UINT8* Base, UINTN Total)
{
    Pool().Base = Base;
    Pool().Total = Total;
    Pool().Busy = 0;
}

VOID* AllocScratch(UINTN Size)
{
    ScratchPool& pool = Pool();
    UINTN slotSize = pool.Total / SCRATCH_SLOTS;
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
    UINTN slotSize = pool.Total / SCRATCH_SLOTS;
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
