// What a compacted copy of a store would hold, kept up to date as the store
// changes, so that QueryVariableInfo answers without building one.
//
// QueryVariableInfo reports the space a store would have after a rebuild: a
// compacted copy keeps each variable once, as one header record with its
// current data, and a GUID table of the GUIDs those records name by index.
// Its size is the sum of those records and table entries, so the figures
// are kept as counters: the bytes of the compacted records and, per entry of
// the store's own GUID table, how many variables name it (entries that hold
// the same GUID count as one). Every write, delete and reclaim, and
// start-up, bring them up to date; a change these counters do not follow
// (a failed write, a reload, a store that a compaction would refuse)
// recounts them with one walk, or leaves QueryVariableInfo to compact.
#pragma once

#include "varstore/store/NvramStore.h"

struct FlashContext;

inline constexpr UINT16 USAGE_GUID_UNSEEN = 0xFFFF;

struct StoreUsage {
    BOOLEAN InStep;          // the figures were counted for the store as it is now (FreeSpace, GuidCount)
    BOOLEAN Exact;           // a compaction would succeed and hold what the figures say
    const UINT8* FreeSpace;  // the store's FreeSpace and GuidCount when last brought up to date
    INT16 GuidCount;
    UINT64 RecordBytes;      // the compacted copy's records
    UINT16 TableEntries;     // its GUID-table entries
    // Per entry of the store's GUID table: the first entry holding the same
    // GUID (USAGE_GUID_UNSEEN until a variable names it), and the variables
    // naming each such first entry by index.
    UINT16 SameGuidAs[NVAR_MAX_GUIDS];
    UINT32 Users[NVAR_MAX_GUIDS];
};

// The main and the volatile store's figures.
struct StoreUsageState {
    StoreUsage Main;
    StoreUsage Volatile;
};

// The figures of Store: the main or the volatile store of the table; null for any other.
StoreUsage* UsageOf(StoreUsageState* State, const NvramStore* MainStore, const NvramStore* VolatileStore,
                    const NvramStore* Store);

// Whether the figures were counted for Store as it is now (exact or not).
bool UsageCounted(const StoreUsage* Usage, const NvramStore* Store);
// Whether they are exact as well: they can answer a query and be brought
// forward by one more change of Store.
bool UsageFollows(const StoreUsage* Usage, const NvramStore* Store);

// Counts the figures with one walk of Store, as a compaction would copy it.
// Exact is false when a compaction would fail; InStep is false when no
// scratch slot was free for the walk (the next query counts again).
void UsageRecount(FlashContext& Flash, StoreUsage* Usage, const NvramStore* Store);

// After Store was replaced by an image that a compaction built (with the
// record of the write it was built for): one walk over its records, none of
// the lookups a recount makes. Only for an image built from a store whose
// figures were exact, so that no variable has two records.
void UsageCountCompactedImage(StoreUsage* Usage, const NvramStore* Store);

// After a change of the whole image that is not such a compaction: the next
// query or write counts again.
void UsageForget(StoreUsage* Usage);

// The changes a write makes, each applied to figures that UsageFollows the
// store as it was before the change (else the caller recounts):
// the new header record Header of Name/Guid was appended;
void UsageAddVariable(FlashContext& Flash, StoreUsage* Usage, const NvramStore* Store, const CHAR16* Name,
                      const EFI_GUID* Guid, const NvarRecord* Header);
// an update record changed the data of Name (header record Header) from
// OldSize to NewSize bytes;
void UsageResizeVariable(FlashContext& Flash, StoreUsage* Usage, const NvramStore* Store, const CHAR16* Name,
                         const NvarRecord* Header, UINTN OldSize, UINTN NewSize);
// the variable of header record Header, holding DataSize bytes, was deleted.
void UsageRemoveVariable(FlashContext& Flash, StoreUsage* Usage, const NvramStore* Store, const CHAR16* Name,
                         const NvarRecord* Header, UINTN DataSize);

// The compacted copy's free bytes between its last record and its next free
// GUID-table entry; false when the figures cannot tell (the caller compacts).
bool UsageRemaining(const StoreUsage* Usage, const NvramStore* Store, UINT64* Remaining);
