// What the flash layer keeps for one driver instance: the main store's flash
// interface, the interface of the stores that live only in memory and the
// SMRAM scratch pool that writes build records in.
#pragma once

#include "varstore/flash/FlashStore.h"
#include "varstore/flash/MemoryStore.h"
#include "varstore/flash/ScratchPool.h"

struct FlashContext {
    FlashStoreInterface Interface; // the main store's flash interface
    MemoryInterface Memory;        // set up with the instance (InitVarStoreModule)
    ScratchPool Scratch;
};
