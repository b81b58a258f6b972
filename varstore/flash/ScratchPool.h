// The scratch pool: three equal slots carved from one page allocation made
// at start-up, in which the writers build names, record data and whole new
// store images without allocating memory per write.
#pragma once

#include "platform/BaseTypes.h"

inline constexpr UINTN SCRATCH_SLOTS = 3;

struct ScratchPool {
    UINT8* Base;
    UINTN Total;    // three slots of Total / 3 bytes
    UINT8 Busy;     // bit i: slot i is taken
};

// Hands the pool its memory (Total bytes at Base); all slots free.
void InitScratchPool(UINT8* Base, UINTN Total);

// The lowest free slot, or null when none is free or Size exceeds a slot.
VOID* AllocScratch(UINTN Size);

// Returns a slot; an address that is no slot start changes nothing.
void FreeScratch(VOID* Address);
