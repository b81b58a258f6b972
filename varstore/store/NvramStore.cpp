#include "varstore/store/NvramStore.h"

#include "platform/Guids.h"
#include "platform/StatusCode.h"

namespace {

UINT8* AddressOf(UINTN address) { return reinterpret_cast<UINT8*>(address); }

bool IsErasedRange(const UINT8* p, UINTN size)
{
    for (UINTN i = 0; i < size; ++i) {
        if (p[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

bool HasFlag(const NvarRecord* record, UINT8 flag) { return (RecordFlags(record) & flag) != 0; }

UINT8* RecordAreaStart(const NvramStore* store)
{
    return store->Base + (store->HeaderSize < store->Size ? store->HeaderSize : store->Size);
}

// In a verified image every record start below FreeSpace is a well-formed
// record; what is left to check on a walk is that the record lies inside the
// used area, which keeps every read bounded whatever pointer a caller holds.
bool FitsUsedArea(const NvarRecord* record, const NvramStore* store)
{
    UINTN room = BytesBetween(record, store->FreeSpace);
    if (room < NVAR_HEADER_SIZE) {
        return false;
    }
    UINTN size = RecordSize(record);
    return size >= NVAR_MIN_SIZE && size <= room;
}

// The stored name of a header record: where it starts, how many bytes of the
// record are left from there, and how wide a character is.
struct StoredName {
    const UINT8* Bytes;
    UINTN Room;
    UINTN Width;
};

StoredName StoredNameOf(const NvarRecord* record)
{
    UINTN offset = RecordNameOffset(record);
    UINTN size = RecordSize(record);
    return {RecordBytes(record) + offset, size > offset ? size - offset : 0, HasFlag(record, NVAR_ASCII_NAME) ? 1u : 2u};
}

CHAR16 StoredChar(const StoredName& name, UINTN index)
{
    return name.Width == 1 ? CHAR16(name.Bytes[index]) : CHAR16(Load16(name.Bytes + 2 * index));
}

bool IsNameTerminated(const StoredName& name)
{
    for (UINTN i = 0; (i + 1) * name.Width <= name.Room; ++i) {
        if (StoredChar(name, i) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

const UINT8* StoreGuidEntry(const NvramStore* store, UINTN Index)
{
    UINTN offset = NVAR_GUID_SIZE * (Index + 1);
    if (Index >= NVAR_MAX_GUIDS || offset > store->Size) {
        return nullptr;
    }
    return store->Base + store->Size - offset;
}

void ResetStore(NvramStore* store)
{
    UINTN base = reinterpret_cast<UINTN>(store->Base);
    UINTN header = store->HeaderSize < store->Size ? store->HeaderSize : store->Size;
    store->FirstRecord = AsRecord(AddressOf(base + header));
    store->GuidTableTop = AddressOf(base + store->Size - NVAR_GUID_SIZE);
    store->GuidCount = 0;
    store->LastRecordSize = 0;
    store->EnumCursor = nullptr;
    store->Verified = 0;
    store->FreeSpace = AddressOf(base + store->Size);

    NvarRecord* first = FirstLiveRecord(store);
    if (first == store->FirstRecord) {
        return;
    }
    if (first != nullptr) {
        store->FirstRecord = first;
    } else if (!IsRecordWellFormed(store->FirstRecord, store)) {
        store->FreeSpace = RecordBytes(store->FirstRecord); // empty store
    }
}

void ScanStore(NvramStore* store)
{
    if (!IsRecordWellFormed(store->FirstRecord, store)) {
        return;
    }
    // GUID indices are counted from the start of the record area: deleted
    // records in front of the first live one still own their table entries.
    NvarRecord* areaStart = AsRecord(store->Base + (store->HeaderSize < store->Size ? store->HeaderSize : store->Size));
    NvarRecord* begin = IsRecordWellFormed(areaStart, store) ? areaStart : store->FirstRecord;
    UINTN highestIndex = 0;
    NvarRecord* last = nullptr;
    for (NvarRecord* r = begin; r != nullptr; r = NextWellFormedRecord(r, store)) {
        if (!HasFlag(r, NVAR_GUID) && !HasFlag(r, NVAR_DATA_ONLY)) {
            UINTN index = RecordBytes(r)[NVAR_OFFSET_GUID];
            highestIndex = index > highestIndex ? index : highestIndex;
        }
        last = r;
    }
    store->GuidCount = INT16(highestIndex + 1);
    store->LastRecordSize = RecordSize(last);
    store->FreeSpace = RecordBytes(last) + RecordSize(last);

    // A record whose header was written but whose signature never was (a
    // reset in the middle of an append) still occupies its bytes in flash;
    // count them as used so the next append goes behind them.
    UINTN imageEnd = reinterpret_cast<UINTN>(store->Base) + store->Size;
    UINTN freeSpace = reinterpret_cast<UINTN>(store->FreeSpace);
    if (freeSpace + NVAR_OFFSET_SIZE + 2 > imageEnd) {
        return;
    }
    UINT16 tornSize = Load16(store->FreeSpace + NVAR_OFFSET_SIZE);
    UINTN guidBytes = NVAR_GUID_SIZE * UINTN(store->GuidCount);
    UINTN tableTop = reinterpret_cast<UINTN>(store->GuidTableTop);
    if (tornSize != 0xFFFF && tableTop >= guidBytes && freeSpace + tornSize <= tableTop - guidBytes) {
        store->FreeSpace += tornSize;
        store->LastRecordSize = UINT16(store->LastRecordSize + tornSize);
    }
}

void VerifyStoreRecords(NvramStore* store)
{
    store->Verified = 0;
    UINT8* p = RecordAreaStart(store);
    while (BytesBetween(p, store->FreeSpace) != 0) {
        if (!IsRecordWellFormed(AsRecord(p), store)) {
            return; // damage (or a cut append): every walk keeps checking
        }
        p += RecordSize(AsRecord(p));
    }
    // Behind the records only erased space, up to the GUID table: nothing a
    // salvage walk could still find there.
    UINT8* areaEnd = RecordAreaEnd(store);
    UINTN free = BytesBetween(p, areaEnd);
    for (UINTN i = 0; i + 8 <= free; i += 8) {
        if (Load64(p + i) != ~UINT64(0)) {
            return;
        }
    }
    for (UINTN i = free & ~UINTN(7); i < free; ++i) {
        if (p[i] != 0xFF) {
            return;
        }
    }
    UINTN end = BytesBetween(store->Base, store->FreeSpace);
    if (p == store->FreeSpace && end <= 0xFFFFFFFFu) {
        store->VerifiedEnd = UINT32(end);
        store->Verified = 1;
    }
}

void VerifyErasedStore(NvramStore* store)
{
    store->Verified = store->FreeSpace == RecordAreaStart(store) ? 1 : 0;
    store->VerifiedEnd = UINT32(BytesBetween(store->Base, store->FreeSpace));
}

void MarkRecordAppended(NvramStore* store, UINTN Size)
{
    bool verified = StoreRecordsVerified(store);
    store->FreeSpace += Size;
    store->LastRecordSize = UINT16(Size);
    if (verified) {
        store->VerifiedEnd = UINT32(BytesBetween(store->Base, store->FreeSpace));
    }
}

void TakeVerification(NvramStore* store, const NvramStore* from)
{
    UINTN end = BytesBetween(store->Base, store->FreeSpace);
    store->Verified = StoreRecordsVerified(from) && end <= 0xFFFFFFFFu ? 1 : 0;
    store->VerifiedEnd = UINT32(end);
}

bool FindDamagedRecord(const NvramStore* store, UINTN* Offset)
{
    // Walk every well-formed record up to the GUID table and look at what
    // follows the last one.
    NvramStore walk = *store;
    UINTN top = reinterpret_cast<UINTN>(store->GuidTableTop) + NVAR_GUID_SIZE;
    UINTN guidBytes = NVAR_GUID_SIZE * UINTN(store->GuidCount < 0 ? 0 : store->GuidCount);
    UINTN base = reinterpret_cast<UINTN>(store->Base);
    UINTN tableStart = top >= base + guidBytes ? top - guidBytes : base;
    walk.FreeSpace = reinterpret_cast<UINT8*>(tableStart);
    UINT8* p = store->Base + (store->HeaderSize < store->Size ? store->HeaderSize : store->Size);
    NvarRecord* r = IsRecordWellFormed(AsRecord(p), &walk) ? AsRecord(p) : NextWellFormedRecord(AsRecord(p), &walk);
    for (; r != nullptr; r = NextWellFormedRecord(r, &walk)) {
        p = RecordBytes(r) + RecordSize(r);
    }
    if (reinterpret_cast<UINTN>(p) + NVAR_HEADER_SIZE > tableStart) {
        return false; // the records reach the GUID table
    }
    UINT16 size = Load16(p + NVAR_OFFSET_SIZE);
    if (size == 0xFFFF) {
        return false; // erased space: the walk ended where it should
    }
    // A header whose signature never came (a cut append) is no damage.
    if (Load32(p) == 0xFFFFFFFF && size >= NVAR_MIN_SIZE && size <= NVAR_MAX_SIZE) {
        return false;
    }
    *Offset = BytesBetween(store->Base, p);
    return true;
}

UINT8* RecordAreaEnd(const NvramStore* store)
{
    // Records behind damage may use GUID entries the walk never counted:
    // the table reaches down as far as its entries are written (a store
    // always keeps one erased entry below them), never into the records the
    // walk found.
    UINT8* areaStart = store->Base + (store->HeaderSize < store->Size ? store->HeaderSize : store->Size);
    UINT8* floor = BytesBetween(store->FreeSpace, store->GuidTableTop) != 0 ? store->FreeSpace : areaStart;
    UINTN count = StoreGuidCount(store);
    for (;;) {
        const UINT8* entry = StoreGuidEntry(store, count);
        if (entry == nullptr || entry < floor || IsErasedRange(entry, NVAR_GUID_SIZE)) {
            break;
        }
        ++count;
    }
    UINTN table = NVAR_GUID_SIZE * count;
    UINTN room = BytesBetween(areaStart, store->Base + store->Size);
    return table < room ? store->Base + store->Size - table : areaStart;
}

void OpenSalvageView(const NvramStore* store, NvramStore* View)
{
    *View = *store;
    View->FreeSpace = RecordAreaEnd(store);
}

NvarRecord* SalvageRecordFrom(UINT8* p, const NvramStore* store, SalvageWalk* Walk)
{
    UINT8* limit = RecordAreaEnd(store);
    if (BytesBetween(store->FreeSpace, limit) != 0) {
        limit = store->FreeSpace;
    }
    for (;;) {
        UINTN room = BytesBetween(p, limit);
        if (room < NVAR_HEADER_SIZE) {
            return nullptr;
        }
        if (IsRecordWellFormed(AsRecord(p), store)) {
            return AsRecord(p);
        }
        UINT32 signature = Load32(p + NVAR_OFFSET_SIGNATURE);
        UINTN size = Load16(p + NVAR_OFFSET_SIZE);
        bool plausible = size >= NVAR_MIN_SIZE && size <= NVAR_MAX_SIZE && size <= room;
        if (signature == 0xFFFFFFFF && size == 0xFFFF) {
            // Erased space ends the records, unless more lies behind it.
            if (Walk == nullptr || IsErasedRange(p, room)) {
                return nullptr;
            }
        } else if (signature == 0xFFFFFFFF && plausible) {
            p += size; // an append cut before its signature: its bytes are used
            continue;
        } else if (plausible && !RecordSwallowsOthers(AsRecord(p), size, store)) {
            if (Walk != nullptr && Walk->Damaged++ == 0) {
                Walk->FirstDamage = BytesBetween(store->Base, p);
            }
            p += size; // a damaged record whose size still leads to the next one
            continue;
        }
        if (Walk != nullptr && Walk->Damaged++ == 0) {
            Walk->FirstDamage = BytesBetween(store->Base, p);
        }
        // Its size leads nowhere: the next record is found by its signature.
        for (++p; BytesBetween(p, limit) >= NVAR_HEADER_SIZE; ++p) {
            if (Load32(p) == NVAR_SIGNATURE && IsRecordWellFormed(AsRecord(p), store)) {
                break;
            }
        }
    }
}

NvarRecord* NextSalvagedRecord(NvarRecord* record, const NvramStore* View, SalvageWalk* Walk)
{
    return SalvageRecordFrom(RecordBytes(record) + RecordSize(record), View, Walk);
}

namespace {

void NoteUnserved(UnservedRecords* Found, UINTN Offset, UINT8 Reason)
{
    if (Found->Count++ == 0 || Offset < Found->Offset) {
        Found->Offset = Offset;
        Found->Reason = Reason;
    }
}

// Why the walk lost the record at p: its size, or the rest of it.
UINT8 DamageReason(const UINT8* p, const NvramStore* store)
{
    UINTN room = BytesBetween(p, store->FreeSpace);
    UINTN size = room >= NVAR_HEADER_SIZE ? Load16(p + NVAR_OFFSET_SIZE) : 0;
    bool sizeFits = size >= NVAR_MIN_SIZE && size <= NVAR_MAX_SIZE && size <= room;
    return sizeFits && !RecordSwallowsOthers(AsRecord(p), size, store) ? NVRAM_DETAIL_BAD_RECORD
                                                                       : NVRAM_DETAIL_BAD_RECORD_SIZE;
}

} // namespace

void FindUnservedRecords(const NvramStore* store, UnservedRecords* Found)
{
    *Found = {0, 0, 0};
    NvramStore view;
    OpenSalvageView(store, &view);
    UINT8* areaStart = store->Base + (store->HeaderSize < store->Size ? store->HeaderSize : store->Size);
    // The store's own walk, run beside the salvage walk: both only move forward.
    NvarRecord* plain = IsRecordWellFormed(AsRecord(areaStart), store) ? AsRecord(areaStart)
                                                                        : NextWellFormedRecord(AsRecord(areaStart), store);
    SalvageWalk walk{0, 0};
    for (NvarRecord* r = SalvageRecordFrom(areaStart, &view, &walk); r != nullptr;
         r = NextSalvagedRecord(r, &view, &walk)) {
        while (plain != nullptr && RecordBytes(plain) < RecordBytes(r)) {
            plain = NextWellFormedRecord(plain, store);
        }
        if (!IsLiveHeaderRecord(r, &view)) {
            continue;
        }
        UINTN offset = BytesBetween(store->Base, r);
        if (plain != r) {
            NoteUnserved(Found, offset, DamageReason(store->Base + walk.FirstDamage, &view));
        } else if (RecordGuid(r, store) == nullptr) {
            NoteUnserved(Found, offset, NVRAM_DETAIL_NO_GUID);
        } else if (!IsNameTerminated(StoredNameOf(r))) {
            NoteUnserved(Found, offset, NVRAM_DETAIL_BAD_NAME);
        }
    }
    // The damaged records themselves: their variables are gone too.
    for (UINT32 i = 0; i < walk.Damaged; ++i) {
        NoteUnserved(Found, walk.FirstDamage, DamageReason(store->Base + walk.FirstDamage, &view));
    }
}

NvarRecord* NextWellFormedRecord(NvarRecord* record, const NvramStore* store)
{
    if (record == nullptr || BytesBetween(record, store->FreeSpace) == 0) {
        return nullptr;
    }
    if (StoreRecordsVerified(store)) {
        if (!FitsUsedArea(record, store)) {
            return nullptr;
        }
        NvarRecord* next = AsRecord(RecordBytes(record) + RecordSize(record));
        return FitsUsedArea(next, store) ? next : nullptr;
    }
    UINT8* p = RecordBytes(record);
    if (IsRecordWellFormed(record, store)) {
        p += RecordSize(record);
    }
    if ((store->Flags & NVRAM_STORE_READ_ONLY) != 0) {
        // A defaults image is never rebuilt from its own records: one damaged
        // record must not hide the defaults behind it.
        return SalvageRecordFrom(p, store, nullptr);
    }
    for (;;) {
        UINTN room = BytesBetween(p, store->FreeSpace);
        if (room < NVAR_HEADER_SIZE) {
            return nullptr;
        }
        if (IsRecordWellFormed(AsRecord(p), store)) {
            return AsRecord(p);
        }
        // A damaged record with a plausible size is stepped over; erased
        // space (size 0xFFFF) or an impossible size ends the walk.
        UINTN size = Load16(p + NVAR_OFFSET_SIZE);
        if (size < NVAR_MIN_SIZE || size > NVAR_MAX_SIZE || size > room ||
            RecordSwallowsOthers(AsRecord(p), size, store)) {
            return nullptr; // a size that leads nowhere, or over records of the store
        }
        p += size;
    }
}

bool IsWalkableRecord(const NvarRecord* record, const NvramStore* store)
{
    return StoreRecordsVerified(store) ? record != nullptr && FitsUsedArea(record, store)
                                       : IsRecordWellFormed(record, store);
}

bool IsLiveHeaderRecord(const NvarRecord* record, const NvramStore* store)
{
    return IsWalkableRecord(record, store) && (RecordFlags(record) & (NVAR_VALID | NVAR_DATA_ONLY)) == NVAR_VALID;
}

NvarRecord* NextLiveRecord(NvarRecord* record, const NvramStore* store)
{
    if (StoreRecordsVerified(store)) {
        if (record == nullptr || !FitsUsedArea(record, store)) {
            return nullptr;
        }
        for (NvarRecord* r = AsRecord(RecordBytes(record) + RecordSize(record)); FitsUsedArea(r, store);
             r = AsRecord(RecordBytes(r) + RecordSize(r))) {
            if ((RecordFlags(r) & (NVAR_VALID | NVAR_DATA_ONLY)) == NVAR_VALID) {
                return r;
            }
        }
        return nullptr;
    }
    do {
        record = NextWellFormedRecord(record, store);
    } while (record != nullptr && !IsLiveHeaderRecord(record, store));
    return record;
}

NvarRecord* FirstLiveRecord(const NvramStore* store)
{
    // A damaged first record with a plausible size is stepped over like one
    // further on; erased space or an impossible size there means no records.
    // Stopping at it would hide the whole store, and the next write's
    // rebuild would then drop every variable from flash.
    NvarRecord* first = store->FirstRecord;
    return IsLiveHeaderRecord(first, store) ? first : NextLiveRecord(first, store);
}

bool MatchRecordName(const NvarRecord* record, const CHAR16* Name, const EFI_GUID* Guid, const NvramStore* store,
                     UINTN* NameSize)
{
    // The name first: most records a walk compares differ in it.
    StoredName stored = StoredNameOf(record);
    UINTN i = 0;
    for (;; ++i) {
        if ((i + 1) * stored.Width > stored.Room) {
            return false; // no terminator inside the record
        }
        CHAR16 c = StoredChar(stored, i);
        if (c != Name[i]) {
            return false;
        }
        if (c == 0) {
            break;
        }
    }
    const UINT8* guid = RecordGuid(record, store);
    if (guid == nullptr || !CompareGuidBytes(guid, Guid)) {
        return false;
    }
    if (NameSize != nullptr) {
        *NameSize = (i + 1) * stored.Width;
    }
    return true;
}

bool RecordNameToUcs2(const NvarRecord* record, CHAR16* Buffer, UINTN Room)
{
    StoredName stored = StoredNameOf(record);
    for (UINTN i = 0; (i + 1) * stored.Width <= stored.Room && (i + 1) * sizeof(CHAR16) <= Room; ++i) {
        Buffer[i] = StoredChar(stored, i);
        if (Buffer[i] == 0) {
            return true;
        }
    }
    return false;
}

bool IsSameVariable(const NvarRecord* a, const NvramStore* storeA, const NvarRecord* b, const NvramStore* storeB)
{
    if (HasFlag(a, NVAR_ASCII_NAME) != HasFlag(b, NVAR_ASCII_NAME) ||
        ((storeA->Flags ^ storeB->Flags) & NVRAM_STORE_NON_VOLATILE) != 0) {
        return false;
    }
    const UINT8* guidA = RecordGuid(a, storeA);
    const UINT8* guidB = RecordGuid(b, storeB);
    if (guidA == nullptr || guidB == nullptr || !CompareGuidBytes(guidA, guidB)) {
        return false;
    }
    StoredName nameA = StoredNameOf(a);
    StoredName nameB = StoredNameOf(b);
    UINTN room = nameA.Room < nameB.Room ? nameA.Room : nameB.Room;
    for (UINTN i = 0; (i + 1) * nameA.Width <= room; ++i) {
        CHAR16 c = StoredChar(nameA, i);
        if (c != StoredChar(nameB, i)) {
            return false;
        }
        if (c == 0) {
            return true;
        }
    }
    return false;
}

NvarRecord* FindInStore(const CHAR16* Name, const EFI_GUID* Guid, const NvramStore* store, UINTN* NameSize)
{
    for (NvarRecord* r = FirstLiveRecord(store); r != nullptr; r = NextLiveRecord(r, store)) {
        if (MatchRecordName(r, Name, Guid, store, NameSize)) {
            return r;
        }
    }
    return nullptr;
}

EFI_STATUS ReadVariableFromStore(NvarRecord* record, UINTN NameSize, UINT32* Attributes, UINTN* DataSize, VOID* Data,
                                 const NvramStore* store)
{
    if (!IsWalkableRecord(record, store)) {
        return EFI_NOT_FOUND;
    }
    if (Attributes != nullptr) {
        UINT32 attributes;
        if (!EFI_ERROR(RecordAttributes(record, store, &attributes))) {
            *Attributes = attributes;
        }
    }
    UINTN size = 0;
    const UINT8* data = RecordDataPointer(record, NameSize, store, &size);
    if (data == nullptr) {
        return EFI_ABORTED;
    }
    UINTN room = *DataSize;
    *DataSize = size;
    if (room < size) {
        return EFI_BUFFER_TOO_SMALL;
    }
    if (size != 0) {
        CopyMem(Data, data, size); // a caller may pass no buffer for an empty variable
    }
    return EFI_SUCCESS;
}

EFI_STATUS ReadVariableFromStore(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                                 VOID* Data, const NvramStore* store)
{
    if (Name == nullptr || Guid == nullptr || DataSize == nullptr || (Data == nullptr && *DataSize != 0)) {
        return EFI_INVALID_PARAMETER;
    }
    UINTN nameSize = 0;
    NvarRecord* record = FindInStore(Name, Guid, store, &nameSize);
    return ReadVariableFromStore(record, nameSize, Attributes, DataSize, Data, store);
}

NvramStore* OpenDefaultsStore(const CHAR16* Name, const NvramStore* main, NvramStore* Descriptor)
{
    UINTN nameSize = 0;
    NvarRecord* record = FindInStore(Name, &NVRAM_DEFAULTS_GUID, main, &nameSize);
    if (record == nullptr) {
        return nullptr;
    }
    UINTN size = 0;
    UINT8* data = RecordDataPointer(record, nameSize, main, &size);
    if (data == nullptr) {
        return nullptr;
    }
    // The variable's data is itself a complete store image, GUID table at its end.
    ZeroMem(Descriptor, sizeof(*Descriptor));
    Descriptor->Base = data;
    Descriptor->Size = size;
    Descriptor->HeaderSize = 0;
    Descriptor->Interface = nullptr;
    Descriptor->Flags = NVRAM_STORE_DEFAULTS_FLAGS;
    ResetStore(Descriptor);
    return Descriptor;
}
