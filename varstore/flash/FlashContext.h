// What the flash layer keeps for one driver instance: the main store's flash
// interface and the SMRAM scratch pool that writes build records in.
#pragma once

#include "varstore/flash/FlashStore.h"
#include "varstore/flash/ScratchPool.h"

struct FlashContext {
    FlashStoreInterface Interface; // the main store's flash interface
    ScratchPool Scratch;
};
