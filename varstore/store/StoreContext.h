// What the store layer keeps for one driver instance: the table of store
// images in lookup order, the name cache over them and the read hooks.
#pragma once

#include "varstore/store/NameCache.h"
#include "varstore/store/ReadHooks.h"
#include "varstore/store/StoreTable.h"

struct StoreContext {
    StoreTable Stores;
    NameCache Cache;
    const ReadHookTables* Hooks; // handed down by the root
};
