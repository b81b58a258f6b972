// Which variables a copy's destination store already holds, answered without
// a walk of the destination for every variable copied.
//
// A compaction copies every live variable of a store into a new one, and each
// copy must first know whether the destination has that variable already
// (the first record of a name wins; a destination with content keeps its
// own). Walking the destination for each variable makes a compaction cost
// the square of the variable count. The index is an open-addressed table, in
// a scratch slot, from a hash of (name, GUID) to the destination's live
// header records; it answers exactly what a zero-size read of the
// destination would.
#pragma once

#include "varstore/store/NvramStore.h"

struct FlashContext;

struct PresenceIndex {
    UINT32* Entries;          // offset of a header record in the store + 1; 0 = free
    UINTN Mask;               // entries - 1 (a power of two)
    const NvramStore* Store;  // the destination
};

// Takes a slot of Flash's scratch pool for the destination's live records
// and Additions more, and enters the live records. False (nothing held)
// without a slot large enough: the caller then probes the destination by
// walking it.
bool OpenPresenceIndex(FlashContext& Flash, PresenceIndex* Index, const NvramStore* Store, UINTN Additions);
void ClosePresenceIndex(FlashContext& Flash, PresenceIndex* Index);

// Enters a header record just appended to the store.
void PresenceAdd(PresenceIndex* Index, const NvarRecord* Record);
// The same with the record's VariableHash, when the caller has it already.
void PresenceAddHashed(PresenceIndex* Index, const NvarRecord* Record, UINT32 Hash);

// The first live header record of the store that answers to Name/Guid, or
// null; NameSize is its stored name's size.
NvarRecord* PresenceFirst(const PresenceIndex* Index, const CHAR16* Name, const EFI_GUID* Guid, UINTN* NameSize);

// Whether a zero-size read of Name/Guid from the store would find it: its
// first live header record exists and its data can be reached.
bool PresenceHas(const PresenceIndex* Index, const CHAR16* Name, const EFI_GUID* Guid);
// The same with VariableHash(Name, Guid), when the caller has it already.
bool PresenceHasHashed(const PresenceIndex* Index, const CHAR16* Name, const EFI_GUID* Guid, UINT32 Hash);

// The live header records of a store.
UINTN CountLiveRecords(const NvramStore* Store);
