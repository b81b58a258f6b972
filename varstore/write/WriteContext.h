// What the write layer keeps for one driver instance between and during
// writes.
#pragma once

#include "varstore/write/Defaults.h"
#include "varstore/write/MemoryOverwriteRequest.h"
#include "varstore/write/StoreUpdate.h"
#include "varstore/write/StoreUsage.h"
#include "varstore/write/WriteHooks.h"

struct WriteContext {
    StoreUsageState Usage;                // what compacted copies of the main and volatile store would hold
    PreservationContext Preservation;     // set while a preservation list runs
    SalvageOutcome Salvage;               // of the last new image built from a damaged store
    MemoryOverwriteState MemoryOverwrite; // the memory-overwrite-request lock
    const DefaultsResetContext* DefaultsReset; // set while a defaults reset copies the store
    const WriteHookTables* Hooks;         // handed down by the root
};
