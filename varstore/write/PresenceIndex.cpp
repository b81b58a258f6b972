#include "varstore/write/PresenceIndex.h"

#include "varstore/flash/ScratchPool.h"

namespace {

constexpr UINT32 FNV_OFFSET = 2166136261u;
constexpr UINT32 FNV_PRIME = 16777619u;

UINT32 MixChar(UINT32 hash, CHAR16 c)
{
    hash = (hash ^ UINT8(c)) * FNV_PRIME;
    return (hash ^ UINT8(c >> 8)) * FNV_PRIME;
}

UINT32 MixGuid(UINT32 hash, const UINT8* Guid)
{
    for (UINTN i = 0; i < NVAR_GUID_SIZE; ++i) {
        hash = (hash ^ Guid[i]) * FNV_PRIME;
    }
    return hash;
}

// The hash of the name and GUID a header record answers to under
// MatchRecordName (one-byte names widened); false when it answers to none
// (no GUID, or no terminator inside the record).
bool RecordHash(const NvarRecord* Record, const NvramStore* Store, UINT32* Hash)
{
    const UINT8* guid = RecordGuid(Record, Store);
    if (guid == nullptr) {
        return false;
    }
    const UINTN width = (RecordFlags(Record) & NVAR_ASCII_NAME) != 0 ? 1 : 2;
    const UINTN size = RecordSize(Record);
    const UINT8* bytes = RecordBytes(Record);
    UINT32 hash = FNV_OFFSET;
    for (UINTN offset = RecordNameOffset(Record); offset + width <= size; offset += width) {
        CHAR16 c = width == 1 ? CHAR16(bytes[offset]) : CHAR16(Load16(bytes + offset));
        if (c == 0) {
            *Hash = MixGuid(hash, guid);
            return true;
        }
        hash = MixChar(hash, c);
    }
    return false;
}

UINT32 NameHash(const CHAR16* Name, const EFI_GUID* Guid)
{
    UINT32 hash = FNV_OFFSET;
    for (; *Name != 0; ++Name) {
        hash = MixChar(hash, *Name);
    }
    return MixGuid(hash, reinterpret_cast<const UINT8*>(Guid));
}

NvarRecord* EntryRecord(const PresenceIndex* Index, UINT32 Entry)
{
    return AsRecord(Index->Store->Base + (Entry - 1));
}

} // namespace

UINTN CountLiveRecords(const NvramStore* Store)
{
    UINTN count = 0;
    for (NvarRecord* r = FirstLiveRecord(Store); r != nullptr; r = NextLiveRecord(r, Store)) {
        ++count;
    }
    return count;
}

bool OpenPresenceIndex(PresenceIndex* Index, const NvramStore* Store, UINTN Additions)
{
    if (Store->Size >= 0xFFFFFFFFull) {
        return false; // offsets are kept in 32 bits
    }
    const UINTN records = CountLiveRecords(Store);
    // At most half full, so that a probe ends at a free entry soon.
    UINTN entries = 16;
    while (entries < 2 * (records + Additions)) {
        if (entries > ~UINTN(0) / 2 / sizeof(UINT32)) {
            return false;
        }
        entries *= 2;
    }
    auto* table = static_cast<UINT32*>(AllocScratch(entries * sizeof(UINT32)));
    if (table == nullptr) {
        return false;
    }
    ZeroMem(table, entries * sizeof(UINT32));
    *Index = {table, entries - 1, Store};
    for (NvarRecord* r = FirstLiveRecord(Store); r != nullptr; r = NextLiveRecord(r, Store)) {
        PresenceAdd(Index, r);
    }
    return true;
}

void ClosePresenceIndex(PresenceIndex* Index)
{
    FreeScratch(Index->Entries);
    Index->Entries = nullptr;
}

void PresenceAdd(PresenceIndex* Index, const NvarRecord* Record)
{
    UINT32 hash = 0;
    if (!RecordHash(Record, Index->Store, &hash)) {
        return; // found by no name
    }
    UINTN slot = hash & Index->Mask;
    while (Index->Entries[slot] != 0) {
        slot = (slot + 1) & Index->Mask;
    }
    Index->Entries[slot] = UINT32(BytesBetween(Index->Store->Base, Record) + 1);
}

NvarRecord* PresenceFirst(const PresenceIndex* Index, const CHAR16* Name, const EFI_GUID* Guid, UINTN* NameSize)
{
    // Several records may answer to the name; as the store walk does, the
    // first one in the store decides.
    NvarRecord* first = nullptr;
    for (UINTN slot = NameHash(Name, Guid) & Index->Mask; Index->Entries[slot] != 0; slot = (slot + 1) & Index->Mask) {
        NvarRecord* record = EntryRecord(Index, Index->Entries[slot]);
        UINTN nameSize = 0;
        if ((first == nullptr || record < first) && MatchRecordName(record, Name, Guid, Index->Store, &nameSize)) {
            first = record;
            *NameSize = nameSize;
        }
    }
    return first;
}

bool PresenceHas(const PresenceIndex* Index, const CHAR16* Name, const EFI_GUID* Guid)
{
    UINTN nameSize = 0;
    NvarRecord* first = PresenceFirst(Index, Name, Guid, &nameSize);
    if (first == nullptr) {
        return false;
    }
    UINTN size = 0;
    return RecordDataPointer(first, nameSize, Index->Store, &size) != nullptr;
}
