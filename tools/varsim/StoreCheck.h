// The store's fsck: what a store image holds that the firmware would trip
// over or lose, found without booting. It looks at the record map (every
// record as it lies) beside the driver's own walk: records the walk steps
// over because they are damaged, where the walk stops short of the free
// space, intact records beyond that point that the next rebuild would drop
// (found by their signatures), GUID indices without a table entry, update
// chains whose link leads nowhere, and the space a rebuild gives back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/varsim/RecordMap.h"

struct AuthContext;

namespace varsim {

enum class FindingKind {
    Damage, // the firmware misreads or drops something: the store is not clean
    Lost,   // an intact record the firmware no longer serves; the next rebuild salvages it
    Note,   // the trace of an interrupted write, which the firmware handles
};

const char* FindingKindName(FindingKind kind);

struct Finding {
    FindingKind Kind = FindingKind::Damage;
    uint64_t Offset = 0;        // from the start of the store image
    std::string Field;          // "signature", "size", "next", "guid index", ...; empty for a whole record
    std::optional<uint64_t> Value;
    std::string Variable;       // Name-GUID when the record says
    std::string Reason;
};

struct StoreCheck {
    std::vector<Finding> Findings;
    uint64_t RecordsBeyondDamage = 0; // intact records past the point where the walk stops
    uint64_t VariablesLost = 0;       // of those, live header records
    std::vector<uint64_t> DamagedRecords; // offsets of what a rebuild loses: the damaged records
    uint64_t VariablesCovered = 0;    // of the lost ones, those inside a record whose size covers them
    uint64_t VariablesKept = 0;       // what a rebuild keeps: the walked live variables and the salvaged ones
    uint64_t UsedBytes = 0;           // FirstRecord to FreeSpace
    uint64_t ReclaimableBytes = 0;    // what a rebuild would give back
    bool Clean() const;
};

// Checks the image of a store the driver has opened (ResetStore, ScanStore)
// and its record map. Auth is that driver instance's: key lists are parsed in
// its certificate pool.
StoreCheck CheckStore(AuthContext& auth, const NvramStore& store, const StoreMap& map);

} // namespace varsim
