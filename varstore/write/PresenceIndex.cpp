#include "varstore/write/PresenceIndex.h"

#include "varstore/flash/FlashContext.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/store/VariableHash.h"

namespace {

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

bool OpenPresenceIndex(FlashContext& Flash, PresenceIndex* Index, const NvramStore* Store, UINTN Additions)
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
    auto* table = static_cast<UINT32*>(AllocScratch(Flash.Scratch, entries * sizeof(UINT32)));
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

void ClosePresenceIndex(FlashContext& Flash, PresenceIndex* Index)
{
    FreeScratch(Flash.Scratch, Index->Entries);
    Index->Entries = nullptr;
}

void PresenceAdd(PresenceIndex* Index, const NvarRecord* Record)
{
    UINT32 hash = 0;
    if (RecordVariableHash(Record, Index->Store, &hash)) {
        PresenceAddHashed(Index, Record, hash);
    } // else found by no name
}

void PresenceAddHashed(PresenceIndex* Index, const NvarRecord* Record, UINT32 Hash)
{
    UINTN slot = Hash & Index->Mask;
    while (Index->Entries[slot] != 0) {
        slot = (slot + 1) & Index->Mask;
    }
    Index->Entries[slot] = UINT32(BytesBetween(Index->Store->Base, Record) + 1);
}

namespace {

NvarRecord* PresenceFirstHashed(const PresenceIndex* Index, const CHAR16* Name, const EFI_GUID* Guid, UINT32 Hash,
                                UINTN* NameSize)
{
    // Several records may answer to the name; as the store walk does, the
    // first one in the store decides.
    NvarRecord* first = nullptr;
    for (UINTN slot = Hash & Index->Mask; Index->Entries[slot] != 0; slot = (slot + 1) & Index->Mask) {
        NvarRecord* record = EntryRecord(Index, Index->Entries[slot]);
        UINTN nameSize = 0;
        if ((first == nullptr || record < first) && MatchRecordName(record, Name, Guid, Index->Store, &nameSize)) {
            first = record;
            *NameSize = nameSize;
        }
    }
    return first;
}

} // namespace

NvarRecord* PresenceFirst(const PresenceIndex* Index, const CHAR16* Name, const EFI_GUID* Guid, UINTN* NameSize)
{
    return PresenceFirstHashed(Index, Name, Guid, VariableHash(Name, Guid), NameSize);
}

bool PresenceHas(const PresenceIndex* Index, const CHAR16* Name, const EFI_GUID* Guid)
{
    return PresenceHasHashed(Index, Name, Guid, VariableHash(Name, Guid));
}

bool PresenceHasHashed(const PresenceIndex* Index, const CHAR16* Name, const EFI_GUID* Guid, UINT32 Hash)
{
    UINTN nameSize = 0;
    NvarRecord* first = PresenceFirstHashed(Index, Name, Guid, Hash, &nameSize);
    if (first == nullptr) {
        return false;
    }
    UINTN size = 0;
    return RecordDataPointer(first, nameSize, Index->Store, &size) != nullptr;
}
