// What the write layer keeps for one driver instance between and during
// writes.
#pragma once

#include "varstore/write/MemoryOverwriteRequest.h"
#include "varstore/write/StoreUpdate.h"
#include "varstore/write/StoreUsage.h"
#include "varstore/write/WriteChecks.h"
#include "varstore/write/WriteHooks.h"

struct WriteContext {
    StoreUsageState Usage;                // what compacted copies of the main and volatile store would hold
    SalvageOutcome Salvage;               // of the last new image built from a damaged store
    MemoryOverwriteState MemoryOverwrite; // the memory-overwrite-request lock
    const WriteHookTables* Hooks;         // handed down by the root
    const WriteChecks* Checks;            // the layers above, reached through the root
};
