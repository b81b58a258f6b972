#include "varstore/write/StoreUsage.h"

#include "platform/VariableAttributes.h"
#include "varstore/flash/FlashContext.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/write/PresenceIndex.h"

namespace {

constexpr UINTN AUTH_HEADER_EXT_SIZE = 43; // attributes, counter, key digest, size
// Behind the last record one spare GUID-table entry and 10 bytes stay free.
constexpr UINTN SPARE_BYTES = 10;

// The record a compaction writes for a variable (the record writer's rules
// for a copy): the header, the GUID field (a full GUID stays full, else an
// index), the name with one byte a character when every character is below
// 0x100, the data and, for an authenticated variable, the extension. False
// when the copy would be refused as too large.
bool CompactedRecordSize(const CHAR16* Name, const NvarRecord* Header, const NvramStore* Store, UINTN DataSize,
                         UINTN* Size)
{
    UINTN chars = 0;
    bool ascii = true;
    for (; Name[chars] != 0; ++chars) {
        ascii = ascii && Name[chars] < 0x100;
        if (chars + 1 > Store->Size) {
            return false;
        }
    }
    UINTN nameBytes = (chars + 1) * (ascii ? 1 : 2);
    UINT32 attributes = 0;
    (void)RecordAttributes(Header, Store, &attributes); // a live header record always has them
    bool authenticated = (attributes & EFI_VARIABLE_AUTHENTICATION_MASK) != 0;
    UINTN guidBytes = (RecordFlags(Header) & NVAR_GUID) != 0 ? NVAR_GUID_SIZE : 1;
    if (DataSize > NVAR_MAX_SIZE || nameBytes > 2 * NVAR_MAX_SIZE) {
        return false;
    }
    UINTN size = NVAR_HEADER_SIZE + guidBytes + nameBytes + DataSize + (authenticated ? AUTH_HEADER_EXT_SIZE : 0);
    if (size > NVAR_MAX_SIZE) {
        return false;
    }
    *Size = size;
    return true;
}

// The table index a header record names its GUID by; false for a full GUID.
bool GuidIndexOf(const NvarRecord* Header, UINTN* Index)
{
    if ((RecordFlags(Header) & NVAR_GUID) != 0) {
        return false;
    }
    *Index = RecordBytes(Header)[NVAR_OFFSET_GUID];
    return true;
}

// The first entry of the store's table that holds the same GUID as entry
// Index (which a record resolved, so it lies inside the image).
UINT16 FirstEntryLike(StoreUsage* Usage, const NvramStore* Store, UINTN Index)
{
    if (Usage->SameGuidAs[Index] == USAGE_GUID_UNSEEN) {
        const UINT8* entry = StoreGuidEntry(Store, Index);
        UINTN first = 0;
        while (first < Index && !CompareGuidBytes(StoreGuidEntry(Store, first), entry)) {
            ++first;
        }
        Usage->SameGuidAs[Index] = UINT16(first);
    }
    return Usage->SameGuidAs[Index];
}

void CountVariable(StoreUsage* Usage, const NvramStore* Store, const NvarRecord* Header, UINTN RecordSize)
{
    Usage->RecordBytes += RecordSize;
    UINTN index = 0;
    if (GuidIndexOf(Header, &index)) {
        UINT16 first = FirstEntryLike(Usage, Store, index);
        if (Usage->Users[first]++ == 0) {
            ++Usage->TableEntries;
        }
    }
}

// Whether the compacted records and their table fit the store, as each copy
// into the compacted image must (the last copy is the tightest).
bool CompactedFits(const StoreUsage* Usage, const NvramStore* Store)
{
    UINT64 header = Store->HeaderSize < Store->Size ? Store->HeaderSize : Store->Size;
    UINT64 table = NVAR_GUID_SIZE * (UINT64(Usage->TableEntries) + 1);
    return header + Usage->RecordBytes + table + SPARE_BYTES <= Store->Size || Usage->RecordBytes == 0;
}

// A compaction copies what the salvage walk finds: records behind damage and
// behind an erased gap as well as those the store's own walk serves. Whether
// that is just the records of the store's own walk.
bool SalvageFindsOnlyTheWalk(const NvramStore* Store)
{
    NvramStore view;
    OpenSalvageView(Store, &view);
    SalvageWalk walk{0, 0};
    UINTN salvaged = 0;
    for (NvarRecord* r = SalvageRecordFrom(RecordBytes(view.FirstRecord), &view, &walk); r != nullptr;
         r = NextSalvagedRecord(r, &view, &walk)) {
        salvaged += IsLiveHeaderRecord(r, &view) ? 1 : 0;
    }
    return walk.Damaged == 0 && salvaged == CountLiveRecords(Store);
}

void Settle(StoreUsage* Usage, const NvramStore* Store)
{
    Usage->FreeSpace = Store->FreeSpace;
    Usage->GuidCount = Store->GuidCount;
    Usage->InStep = TRUE;
}

void Clear(StoreUsage* Usage)
{
    Usage->InStep = FALSE;
    Usage->Exact = FALSE;
    Usage->RecordBytes = 0;
    Usage->TableEntries = 0;
    SetMem(Usage->SameGuidAs, sizeof(Usage->SameGuidAs), 0xFF);
    ZeroMem(Usage->Users, sizeof(Usage->Users));
}

} // namespace

StoreUsage* UsageOf(StoreUsageState* State, const NvramStore* MainStore, const NvramStore* VolatileStore,
                    const NvramStore* Store)
{
    if (Store == nullptr) {
        return nullptr;
    }
    if (Store == MainStore) {
        return &State->Main;
    }
    return Store == VolatileStore ? &State->Volatile : nullptr;
}

bool UsageCounted(const StoreUsage* Usage, const NvramStore* Store)
{
    return Usage->InStep && Usage->FreeSpace == Store->FreeSpace && Usage->GuidCount == Store->GuidCount;
}

bool UsageFollows(const StoreUsage* Usage, const NvramStore* Store)
{
    return Usage->Exact && UsageCounted(Usage, Store);
}

void UsageRecount(FlashContext& Flash, StoreUsage* Usage, const NvramStore* Store)
{
    Clear(Usage);
    // More table entries than a store may hold (a compaction could need full
    // GUIDs where the store has indexes), or records its walk does not
    // serve: the compaction answers.
    if (Store->GuidCount > INT16(NVAR_MAX_GUIDS) || !SalvageFindsOnlyTheWalk(Store)) {
        Settle(Usage, Store);
        return;
    }
    CHAR16* name = static_cast<CHAR16*>(AllocScratch(Flash.Scratch, Store->Size));
    PresenceIndex present;
    if (name == nullptr || !OpenPresenceIndex(Flash, &present, Store, 0)) {
        FreeScratch(Flash.Scratch, name);
        return; // not in step: counted again at the next query
    }
    bool exact = true;
    for (NvarRecord* r = FirstLiveRecord(Store); r != nullptr && exact; r = NextLiveRecord(r, Store)) {
        const UINT8* guid = RecordGuid(r, Store);
        if (guid == nullptr || !RecordNameToUcs2(r, name, Store->Size)) {
            continue; // a record that cannot be named is not copied
        }
        EFI_GUID vendor;
        CopyMem(&vendor, guid, sizeof(vendor));
        // Two live records of one name: a compaction copies the first, and
        // which one a write or delete reaches is the lookup's business. Such
        // a store is left to the compaction.
        UINTN nameSize = 0;
        UINTN dataSize = 0;
        UINTN size = 0;
        exact = PresenceFirst(&present, name, &vendor, &nameSize) == r &&
                RecordDataPointer(r, nameSize, Store, &dataSize) != nullptr &&
                CompactedRecordSize(name, r, Store, dataSize, &size);
        if (exact) {
            CountVariable(Usage, Store, r, size);
        }
    }
    ClosePresenceIndex(Flash, &present);
    FreeScratch(Flash.Scratch, name);
    Usage->Exact = exact && CompactedFits(Usage, Store);
    Settle(Usage, Store);
}

void UsageCountCompactedImage(StoreUsage* Usage, const NvramStore* Store)
{
    Clear(Usage);
    // Each record is a variable's only one, of its compacted size, and the
    // table holds each GUID once, every entry named by a record.
    for (NvarRecord* r = FirstLiveRecord(Store); r != nullptr; r = NextLiveRecord(r, Store)) {
        Usage->RecordBytes += RecordSize(r);
        UINTN index = 0;
        if (GuidIndexOf(r, &index)) {
            Usage->SameGuidAs[index] = UINT16(index);
            if (Usage->Users[index]++ == 0) {
                ++Usage->TableEntries;
            }
        }
    }
    Usage->Exact = CompactedFits(Usage, Store);
    Settle(Usage, Store);
}

void UsageForget(StoreUsage* Usage) { Usage->InStep = FALSE; }

void UsageAddVariable(FlashContext& Flash, StoreUsage* Usage, const NvramStore* Store, const CHAR16* Name,
                      const EFI_GUID* Guid, const NvarRecord* Header)
{
    // A new GUID-table entry may hold what a later entry holds already:
    // counting again is simpler than finding out (and rare).
    UINTN nameSize = 0;
    UINTN dataSize = 0;
    UINTN size = 0;
    if (Usage->GuidCount != Store->GuidCount || !MatchRecordName(Header, Name, Guid, Store, &nameSize) ||
        RecordDataPointer(const_cast<NvarRecord*>(Header), nameSize, Store, &dataSize) == nullptr ||
        !CompactedRecordSize(Name, Header, Store, dataSize, &size)) {
        UsageRecount(Flash, Usage, Store);
        return;
    }
    CountVariable(Usage, Store, Header, size);
    Usage->Exact = CompactedFits(Usage, Store);
    Settle(Usage, Store);
}

void UsageResizeVariable(FlashContext& Flash, StoreUsage* Usage, const NvramStore* Store, const CHAR16* Name,
                         const NvarRecord* Header, UINTN OldSize, UINTN NewSize)
{
    UINTN before = 0;
    UINTN after = 0;
    if (!CompactedRecordSize(Name, Header, Store, OldSize, &before) ||
        !CompactedRecordSize(Name, Header, Store, NewSize, &after)) {
        UsageRecount(Flash, Usage, Store); // a compaction would refuse the new size
        return;
    }
    Usage->RecordBytes = Usage->RecordBytes - before + after;
    Usage->Exact = CompactedFits(Usage, Store);
    Settle(Usage, Store);
}

void UsageRemoveVariable(FlashContext& Flash, StoreUsage* Usage, const NvramStore* Store, const CHAR16* Name,
                         const NvarRecord* Header, UINTN DataSize)
{
    UINTN size = 0;
    UINTN index = 0;
    bool indexed = GuidIndexOf(Header, &index);
    UINT16 first = indexed ? FirstEntryLike(Usage, Store, index) : 0;
    if (!CompactedRecordSize(Name, Header, Store, DataSize, &size) || size > Usage->RecordBytes ||
        (indexed && Usage->Users[first] == 0)) {
        UsageRecount(Flash, Usage, Store);
        return;
    }
    Usage->RecordBytes -= size;
    if (indexed && --Usage->Users[first] == 0) {
        --Usage->TableEntries;
    }
    Settle(Usage, Store);
}

bool UsageRemaining(const StoreUsage* Usage, const NvramStore* Store, UINT64* Remaining)
{
    if (!UsageFollows(Usage, Store)) {
        return false;
    }
    // The compacted image: the store header, the records, then erased bytes
    // up to its next free GUID-table entry.
    UINT64 header = Store->HeaderSize < Store->Size ? Store->HeaderSize : Store->Size;
    UINT64 used = header + Usage->RecordBytes + NVAR_GUID_SIZE * (UINT64(Usage->TableEntries) + 1);
    *Remaining = used < Store->Size ? Store->Size - used : 0;
    return true;
}
