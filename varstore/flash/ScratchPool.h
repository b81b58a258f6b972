// The scratch pool: three equal slots carved from one page allocation made
// at start-up, in which the writers build names, record data and whole new
// store images without allocating memory per write.
#pragma once

#include "platform/Platform.h"

inline constexpr UINTN SCRATCH_SLOTS = 3;

struct ScratchPool {
    UINT8* Base;
    UINTN Total;    // SCRATCH_SLOTS slots of Total / SCRATCH_SLOTS bytes
    UINT8 Busy;     // bit i: slot i is taken
};

// Hands the pool its memory (Total bytes at Base); all slots free.
void InitScratchPool(ScratchPool& Pool, UINT8* Base, UINTN Total);

// Gives the pool SMRAM pages for SCRATCH_SLOTS slots of SlotSize bytes. Its
// old pages go back first, so that the new ones may take their place; with
// no pages to be had the pool is left without memory (every AllocScratch
// answers null) and EFI_OUT_OF_RESOURCES is returned. A SlotSize whose pool
// would not fit the address space changes nothing and answers the same. No
// slot may be taken.
[[nodiscard]] EFI_STATUS ResizeScratchPool(ScratchPool& Pool, const PlatformContext* Platform, UINT64 SlotSize);

// Gives the pool's SMRAM pages back; the pool is left without memory.
void ReleaseScratchPool(ScratchPool& Pool, const PlatformContext* Platform);

// The size of each slot: the most one AllocScratch can hand out.
UINTN ScratchSlotSize(const ScratchPool& Pool);

// The lowest free slot, or null when none is free or Size exceeds a slot.
VOID* AllocScratch(ScratchPool& Pool, UINTN Size);

// Returns a slot; an address that is no slot start changes nothing.
void FreeScratch(ScratchPool& Pool, VOID* Address);
