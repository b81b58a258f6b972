// What the store layer keeps for one driver instance: the table of store
// images in lookup order and the name cache over them.
#pragma once

#include "varstore/store/NameCache.h"
#include "varstore/store/StoreTable.h"

struct StoreContext {
    StoreTable Stores;
    NameCache Cache;
};
