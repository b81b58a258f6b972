// The record writers: a new header record, an update record on a chain, and
// the settling of a write that failed half-way.
#include "platform/Try.h"
#include "platform/VariableAttributes.h"
#include "platform/RefusalReason.h"
#include "varstore/flash/StoreInterface.h"
#include "varstore/write/StoreUpdate.h"
#include "varstore/write/WriteContext.h"

namespace {

constexpr UINT8 SIGNATURE_BYTES[4] = {'N', 'V', 'A', 'R'};
// Between the records and the GUID table one spare entry and 10 bytes always
// stay free, so a torn header can never reach into the table.
constexpr UINTN SPARE_BYTES = 10;

bool IsAuthenticated(UINT32 Attributes) { return (Attributes & EFI_VARIABLE_AUTHENTICATION_MASK) != 0; }

// Whether Size more bytes fit behind FreeSpace (plus a new GUID entry).
bool RecordFits(const NvramStore* Store, UINTN Size, bool NewGuid)
{
    UINTN end = reinterpret_cast<UINTN>(Store->Base) + Store->Size;
    UINTN reserved = NVAR_GUID_SIZE * (UINTN(Store->GuidCount) + 1) + SPARE_BYTES;
    if (end < reserved) {
        return false;
    }
    UINTN limit = end - reserved;
    UINTN need = reinterpret_cast<UINTN>(Store->FreeSpace) + Size + (NewGuid ? NVAR_GUID_SIZE : 0);
    return need <= limit;
}

// Index of Guid in the store's GUID table, GuidCount when absent.
UINTN FindGuidIndex(const NvramStore* Store, const EFI_GUID* Guid)
{
    UINTN count = StoreGuidCount(Store);
    for (UINTN i = 0; i < count; ++i) {
        const UINT8* entry = StoreGuidEntry(Store, i);
        if (entry != nullptr && CompareGuidBytes(entry, Guid)) {
            return i;
        }
    }
    return count;
}

void ComposeHeader(UINT8* p, UINTN Size, UINT8 Flags)
{
    SetMem(p, NVAR_HEADER_SIZE, 0xFF); // Signature and Next are programmed later
    Store16(p + NVAR_OFFSET_SIZE, UINT16(Size));
    p[NVAR_OFFSET_FLAGS] = Flags;
}

UINT8* ComposeAuthExtension(UINT8* p, UINT8 ExtAttributes, const AuthState* Auth, bool WithDigest)
{
    UINTN extSize = WithDigest ? NVAR_AUTH_EXT_HEADER_SIZE : NVAR_AUTH_EXT_UPDATE_SIZE;
    p[0] = ExtAttributes;
    Store64(p + NVAR_AUTH_EXT_COUNTER_OFFSET, Auth != nullptr ? Auth->AuthCounter : 0);
    if (WithDigest) {
        if (Auth != nullptr) {
            CopyMem(p + NVAR_AUTH_EXT_DIGEST_OFFSET, Auth->AuthKeyDigest, NVAR_AUTH_KEY_DIGEST_SIZE);
        } else {
            ZeroMem(p + NVAR_AUTH_EXT_DIGEST_OFFSET, NVAR_AUTH_KEY_DIGEST_SIZE);
        }
    }
    Store16(p + extSize - sizeof(UINT16), UINT16(extSize));
    return p + extSize;
}

// An append's stored data (OldBytes of it) and then the new data, composed at
// p; returns their end.
UINT8* ComposeData(UINT8* p, const VOID* OldData, UINTN OldBytes, const VOID* Data, UINTN DataSize)
{
    if (OldBytes != 0) {
        CopyMem(p, OldData, OldBytes);
        p += OldBytes;
    }
    if (DataSize != 0) {
        CopyMem(p, Data, DataSize);
        p += DataSize;
    }
    return p;
}

// Programs a record composed in the image with its signature still erased,
// then the signature, so that only a complete record ever becomes visible.
bool ProgramSignatureLast(const StoreInterface* io, UINT8* Record, UINTN Size)
{
    return !EFI_ERROR(io->Write(io, Record, Size, Record)) &&
           !EFI_ERROR(io->Write(io, Record, sizeof(SIGNATURE_BYTES), SIGNATURE_BYTES));
}

// What a caller asks WriteNewRecord to write.
struct NewRecordContent {
    const CHAR16* Name;
    const EFI_GUID* Guid;
    UINT32 Attributes;
    UINTN DataSize;
    const VOID* Data;
    const VOID* OldData; // an append's stored data, placed ahead of Data
    UINTN OldDataSize;
    const AuthState* Auth;
};

// A new header record as decided before anything is written.
struct NewRecordPlan {
    UINTN Size; // the whole record
    UINT8 Flags;
    bool Authenticated; // an authentication extension ends the record
    bool FullGuid;      // the GUID itself follows the header, else an index
    bool NewGuid;       // the index names a table entry written first
    UINTN GuidIndex;    // the entry that already holds the GUID
    UINTN NameChars;    // without the terminator
    bool AsciiName;     // one byte per character
    UINTN OldBytes;     // of an append's stored data
};

// Decides the record's flags, how it names its GUID and its size;
// EFI_OUT_OF_RESOURCES when the record format or the store cannot hold it.
[[nodiscard]] EFI_STATUS PlanNewRecord(const PlatformContext* Platform, const NewRecordContent& Content,
                                       const NvramStore* Store, const NvarRecord* Source, NewRecordPlan* Plan)
{
    NewRecordPlan plan{};
    plan.Authenticated = IsAuthenticated(Content.Attributes);
    plan.Flags = NVAR_VALID;
    plan.Flags |= (Content.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 ? NVAR_RUNTIME : 0;
    plan.Flags |= (Content.Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 ? NVAR_HW_ERROR_RECORD : 0;
    plan.Flags |= plan.Authenticated ? UINT8(NVAR_AUTH_WRITE | NVAR_EXT_HEADER) : 0;

    // A full GUID when the copied record had one, or when the table is full
    // and does not hold it; else an index, adding the GUID to the table.
    plan.GuidIndex = FindGuidIndex(Store, Content.Guid);
    bool inTable = plan.GuidIndex < StoreGuidCount(Store);
    plan.FullGuid = (Source != nullptr && (RecordFlags(Source) & NVAR_GUID) != 0) ||
                    (!inTable && Store->GuidCount >= INT16(NVAR_MAX_GUIDS));
    plan.NewGuid = !plan.FullGuid && !inTable;
    plan.Flags |= plan.FullGuid ? NVAR_GUID : 0;

    // One byte per character when every character is below 0x100.
    const CHAR16* name = Content.Name;
    plan.AsciiName = true;
    while (name[plan.NameChars] != 0) {
        plan.AsciiName = plan.AsciiName && name[plan.NameChars] < 0x100;
        if (++plan.NameChars > Store->Size) {
            return EFI_OUT_OF_RESOURCES;
        }
    }
    plan.Flags |= plan.AsciiName ? NVAR_ASCII_NAME : 0;
    UINTN nameBytes = (plan.NameChars + 1) * (plan.AsciiName ? 1 : 2);
    plan.OldBytes =
        (Content.Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 && Content.OldData != nullptr ? Content.OldDataSize : 0;
    UINTN guidBytes = plan.FullGuid ? NVAR_GUID_SIZE : 1;
    UINTN extBytes = plan.Authenticated ? NVAR_AUTH_EXT_HEADER_SIZE : 0;
    // Each term is bounded by the store size, so the sum cannot wrap; the
    // 16-bit Size field bounds the record.
    if (plan.OldBytes > NVAR_MAX_SIZE || Content.DataSize > NVAR_MAX_SIZE || nameBytes > 2 * NVAR_MAX_SIZE) {
        return EFI_OUT_OF_RESOURCES;
    }
    plan.Size = NVAR_HEADER_SIZE + guidBytes + nameBytes + plan.OldBytes + Content.DataSize + extBytes;
    if (plan.Size > NVAR_MAX_SIZE) {
        UINTN overhead = plan.Size - plan.OldBytes - Content.DataSize;
        ReportRefusal(Platform, REFUSAL_RECORD_LIMIT, Content.Name, Content.Guid, NVAR_MAX_SIZE - overhead);
        return EFI_OUT_OF_RESOURCES;
    }
    if (!RecordFits(Store, plan.Size, plan.NewGuid)) {
        return EFI_OUT_OF_RESOURCES;
    }
    *Plan = plan;
    return EFI_SUCCESS;
}

// The name, the data and the authentication extension, composed in the image
// at p behind the GUID field; returns their end.
UINT8* ComposeRecordBody(UINT8* p, const NewRecordContent& Content, const NewRecordPlan& Plan)
{
    for (UINTN i = 0; i <= Plan.NameChars; ++i) {
        if (Plan.AsciiName) {
            *p++ = UINT8(Content.Name[i]);
        } else {
            Store16(p, Content.Name[i]);
            p += 2;
        }
    }
    p = ComposeData(p, Content.OldData, Plan.OldBytes, Content.Data, Content.DataSize);
    if (Plan.Authenticated) {
        p = ComposeAuthExtension(p, UINT8(Content.Attributes & NVAR_EXT_AUTH_MASK), Content.Auth, true);
    }
    return p;
}

// Composes the planned record at the store's free space and programs it, in
// the order that survives a power cut at any step: a new GUID table entry
// first, then the whole record with its signature still erased, and the
// signature last, so that only a complete record ever becomes visible.
// *End tells how far the record was composed, for settling a failure.
bool ProgramNewRecord(const StoreInterface* io, NvramStore* Store, const NewRecordContent& Content,
                      const NewRecordPlan& Plan, UINT8** End)
{
    UINT8* record = Store->FreeSpace;
    ComposeHeader(record, Plan.Size, Plan.Flags);
    UINT8* p = record + NVAR_HEADER_SIZE;
    if (Plan.FullGuid) {
        CopyMem(p, Content.Guid, NVAR_GUID_SIZE);
        p += NVAR_GUID_SIZE;
    } else {
        UINTN index = Plan.GuidIndex;
        if (Plan.NewGuid) {
            UINT8* entry = Store->GuidTableTop - NVAR_GUID_SIZE * UINTN(Store->GuidCount);
            index = UINTN(Store->GuidCount);
            ++Store->GuidCount; // a failed slot is never reused
            if (EFI_ERROR(io->Write(io, entry, NVAR_GUID_SIZE, Content.Guid))) {
                // Nothing of the record was programmed: its bytes are erased again.
                SetMem(record, NVAR_HEADER_SIZE, 0xFF);
                return false;
            }
        }
        *p++ = UINT8(index);
    }
    *End = ComposeRecordBody(p, Content, Plan);
    return ProgramSignatureLast(io, record, Plan.Size);
}

} // namespace

EFI_STATUS WriteNewRecord(const PlatformContext* Platform, const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes,
                          UINTN DataSize, const VOID* Data, NvramStore* Store, const NvarRecord* Source,
                          const AuthState* Auth, const VOID* OldData, UINTN OldDataSize)
{
    const StoreInterface* io = Store->Interface;
    if (io == nullptr) {
        return EFI_UNSUPPORTED;
    }
    const NewRecordContent content = {Name, Guid, Attributes, DataSize, Data, OldData, OldDataSize, Auth};
    NewRecordPlan plan;
    EFI_TRY(PlanNewRecord(Platform, content, Store, Source, &plan));

    UINT8* record = Store->FreeSpace;
    UINT8* end = record;
    bool ok = !EFI_ERROR(io->BeginUpdate(io, Store->Base, Store->Size)) &&
              ProgramNewRecord(io, Store, content, plan, &end);
    (void)io->EndUpdate(io, Store->Base, Store->Size); // the record is written or not whatever it answers
    if (ok) {
        MarkRecordAppended(Store, plan.Size);
        return EFI_SUCCESS;
    }
    SettleFailedWrite(Store, end, plan.Size, AsRecord(record));
    return EFI_DEVICE_ERROR;
}

bool AttributesMatchRecord(UINT32 Attributes, const NvarRecord* Header, const NvramStore* Store)
{
    UINT8 flags = RecordFlags(Header);
    return ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) == ((flags & NVAR_RUNTIME) != 0) &&
           ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == ((Store->Flags & NVRAM_STORE_NON_VOLATILE) != 0) &&
           ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) == ((flags & NVAR_HW_ERROR_RECORD) != 0) &&
           IsAuthenticated(Attributes) == ((flags & NVAR_AUTH_WRITE) != 0);
}

EFI_STATUS WriteUpdateRecord(const WriteContext& Write, NvarRecord* Header, UINTN NameSize, UINT32 Attributes,
                             UINTN DataSize, const VOID* Data, NvarRecord* Newest, const AuthState* Auth,
                             NvramStore* Store)
{
    bool authenticated = IsAuthenticated(Attributes);
    if (!AttributesMatchRecord(Attributes, Header, Store)) {
        return EFI_INVALID_PARAMETER;
    }
    UINTN oldSize = 0;
    const UINT8* oldData = RecordDataPointer(Newest, NameSize, Store, &oldSize);
    if (oldData == nullptr) {
        return EFI_ABORTED;
    }
    bool append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
    // An authenticated write that brings a later time stamp (or count) is a
    // change even with the same data: the stamp must reach flash, or the
    // accepted payload could be replayed and older ones accepted again.
    bool counterChanged = false;
    if (authenticated && Auth != nullptr) {
        AuthState stored;
        Write.Checks->AuthStateFromRecord(Header, Newest, Store, &stored);
        counterChanged = stored.AuthCounter != Auth->AuthCounter;
    }
    // Unchanged (also an append of nothing): flash is not touched. An update
    // record without data would be shorter than any record may be.
    bool sameData = (append && DataSize == 0) ||
                    (!append && oldSize == DataSize && (DataSize == 0 || CompareMem(oldData, Data, DataSize) == 0));
    if (sameData && (!counterChanged || (append ? oldSize : DataSize) == 0)) {
        return EFI_SUCCESS;
    }
    UINTN oldBytes = append ? oldSize : 0;
    UINTN extBytes = authenticated ? NVAR_AUTH_EXT_UPDATE_SIZE : 0;
    if (DataSize > NVAR_MAX_SIZE) {
        return EFI_OUT_OF_RESOURCES;
    }
    UINTN size = NVAR_HEADER_SIZE + oldBytes + DataSize + extBytes;
    UINT8* record = Store->FreeSpace;
    NvarRecord* chainEnd = NewestRecord(Newest, Store);
    UINTN distance = BytesBetween(chainEnd, record);
    // A chain whose last link was torn cannot be extended (its Next holds
    // programmed bits): the store is rebuilt instead.
    if (size > NVAR_MAX_SIZE || !RecordFits(Store, size, false) || distance >= NVAR_NO_NEXT ||
        RecordNext(chainEnd) != NVAR_NO_NEXT) {
        return EFI_OUT_OF_RESOURCES;
    }
    UINT8 flags = NVAR_VALID | NVAR_DATA_ONLY;
    flags |= authenticated ? UINT8(NVAR_AUTH_WRITE | NVAR_EXT_HEADER) : 0;

    const StoreInterface* io = Store->Interface;
    UINT8* end = record;
    bool recordWritten = false;
    bool linked = false;
    if (!EFI_ERROR(io->BeginUpdate(io, Store->Base, Store->Size))) {
        ComposeHeader(record, size, flags);
        end = ComposeData(record + NVAR_HEADER_SIZE, oldData, oldBytes, Data, DataSize);
        if (authenticated) {
            end = ComposeAuthExtension(end, 0, Auth, false);
        }
        recordWritten = ProgramSignatureLast(io, record, size);
        if (recordWritten) {
            // Linking the complete record makes it the variable's value.
            UINT8 next[3];
            Store24(next, UINT32(distance));
            linked = !EFI_ERROR(io->Write(io, RecordBytes(chainEnd) + NVAR_OFFSET_NEXT, sizeof(next), next));
        }
    }
    (void)io->EndUpdate(io, Store->Base, Store->Size); // the record is linked or not whatever it answers
    if (linked) {
        MarkRecordAppended(Store, size);
        return EFI_SUCCESS;
    }
    SettleFailedWrite(Store, end, size, recordWritten ? chainEnd : Header);
    return EFI_DEVICE_ERROR;
}

void SettleFailedWrite(NvramStore* Store, const UINT8* End, UINTN RecordSize, NvarRecord* Chain)
{
    ForgetVerification(Store); // the image now holds what flash holds there
    UINT8* q = Store->FreeSpace;
    if (End == q) {
        return; // nothing was composed
    }
    UINTN imageEnd = reinterpret_cast<UINTN>(Store->Base) + Store->Size;
    if (reinterpret_cast<UINTN>(q) + NVAR_HEADER_SIZE <= imageEnd && Load16(q + NVAR_OFFSET_SIZE) == RecordSize) {
        // The header reached flash. A record without its signature is
        // stepped over; a complete record that its chain reaches is in use.
        // Either way the free space starts behind it.
        Store->FreeSpace = q + RecordSize;
        bool linked = NewestRecord(Chain, Store) == AsRecord(q);
        if (Load32(q) != NVAR_SIGNATURE || linked) {
            Store->LastRecordSize = 0;
        } else {
            // Complete but outside the chain: leave the tail unclean so that
            // the next write rebuilds the store.
            Store->FreeSpace = q;
            Store->LastRecordSize = UINT16(RecordSize);
        }
        return;
    }
    const UINT8* p = q;
    while (p < End && *p == 0xFF) {
        ++p;
    }
    if (p == End) {
        return; // nothing reached flash
    }
    Store->FreeSpace = const_cast<UINT8*>(p);
    Store->LastRecordSize = UINT16(RecordSize);
}

bool IsStoreTailClean(const NvramStore* Store)
{
    UINTN base = reinterpret_cast<UINTN>(Store->Base);
    if (Store->LastRecordSize != 0) {
        // The last record must lie wholly inside the image before it is read.
        if (BytesBetween(Store->Base, Store->FreeSpace) < Store->LastRecordSize ||
            !IsRecordWellFormed(AsRecord(Store->FreeSpace - Store->LastRecordSize), Store)) {
            return false;
        }
    }
    UINTN imageEnd = base + Store->Size;
    UINTN freeSpace = reinterpret_cast<UINTN>(Store->FreeSpace);
    // The next record's signature and size fields must still be erased.
    constexpr UINTN nextHeaderBytes = NVAR_OFFSET_SIZE + sizeof(UINT16);
    if (freeSpace < base || freeSpace + nextHeaderBytes > imageEnd || Load32(Store->FreeSpace) != 0xFFFFFFFF ||
        Load16(Store->FreeSpace + NVAR_OFFSET_SIZE) != 0xFFFF) {
        return false;
    }
    UINTN guidBytes = NVAR_GUID_SIZE * StoreGuidCount(Store);
    UINTN entry = reinterpret_cast<UINTN>(Store->GuidTableTop) - guidBytes;
    if (reinterpret_cast<UINTN>(Store->GuidTableTop) < guidBytes || entry < base || entry + sizeof(UINT32) > imageEnd) {
        return false;
    }
    return Load32(reinterpret_cast<const UINT8*>(entry)) == 0xFFFFFFFF;
}
