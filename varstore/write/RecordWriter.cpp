// The record writers: a new header record, an update record on a chain, and
// the settling of a write that failed half-way.
#include "platform/VariableAttributes.h"
#include "varstore/flash/StoreInterface.h"
#include "varstore/auth/AuthenticatedWrite.h"
#include "varstore/write/StoreUpdate.h"

namespace {

constexpr UINT8 SIGNATURE_BYTES[4] = {'N', 'V', 'A', 'R'};
constexpr UINTN AUTH_HEADER_EXT_SIZE = 1 + 8 + AUTH_KEY_DIGEST_SIZE + 2; // 43
constexpr UINTN AUTH_UPDATE_EXT_SIZE = 1 + 8 + 2;                        // 11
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
    *p++ = ExtAttributes;
    Store64(p, Auth != nullptr ? Auth->AuthCounter : 0);
    p += 8;
    if (WithDigest) {
        if (Auth != nullptr) {
            CopyMem(p, Auth->AuthKeyDigest, AUTH_KEY_DIGEST_SIZE);
        } else {
            ZeroMem(p, AUTH_KEY_DIGEST_SIZE);
        }
        p += AUTH_KEY_DIGEST_SIZE;
    }
    UINTN extSize = WithDigest ? AUTH_HEADER_EXT_SIZE : AUTH_UPDATE_EXT_SIZE;
    Store16(p, UINT16(extSize));
    return p + 2;
}

void Advance(NvramStore* Store, UINTN Size)
{
    Store->FreeSpace += Size;
    Store->LastRecordSize = UINT16(Size);
}

} // namespace

EFI_STATUS WriteNewRecord(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                          const VOID* Data, NvramStore* Store, const NvarRecord* Source, const AuthState* Auth,
                          const VOID* OldData, UINTN OldDataSize)
{
    const StoreInterface* io = Store->Interface;
    if (io == nullptr) {
        return EFI_UNSUPPORTED;
    }
    bool authenticated = IsAuthenticated(Attributes);
    UINT8 flags = NVAR_VALID;
    flags |= (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 ? NVAR_RUNTIME : 0;
    flags |= (Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 ? NVAR_HW_ERROR_RECORD : 0;
    flags |= authenticated ? UINT8(NVAR_AUTH_WRITE | NVAR_EXT_HEADER) : 0;

    // A full GUID when the copied record had one, or when the table is full
    // and does not hold it; else an index, adding the GUID to the table.
    UINTN guidIndex = FindGuidIndex(Store, Guid);
    bool inTable = guidIndex < StoreGuidCount(Store);
    bool fullGuid = (Source != nullptr && (RecordFlags(Source) & NVAR_GUID) != 0) ||
                    (!inTable && Store->GuidCount >= INT16(NVAR_MAX_GUIDS));
    bool newGuid = !fullGuid && !inTable;
    flags |= fullGuid ? NVAR_GUID : 0;

    // One byte per character when every character is below 0x100.
    UINTN chars = 0;
    bool ascii = true;
    while (Name[chars] != 0) {
        ascii = ascii && Name[chars] < 0x100;
        if (++chars > Store->Size) {
            return EFI_OUT_OF_RESOURCES;
        }
    }
    flags |= ascii ? NVAR_ASCII_NAME : 0;
    UINTN nameBytes = (chars + 1) * (ascii ? 1 : 2);
    UINTN oldBytes = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 && OldData != nullptr ? OldDataSize : 0;
    UINTN guidBytes = fullGuid ? NVAR_GUID_SIZE : 1;
    UINTN extBytes = authenticated ? AUTH_HEADER_EXT_SIZE : 0;
    // Each term is bounded by the store size, so the sum cannot wrap; the
    // 16-bit Size field bounds the record.
    if (oldBytes > NVAR_MAX_SIZE || DataSize > NVAR_MAX_SIZE || nameBytes > 2 * NVAR_MAX_SIZE) {
        return EFI_OUT_OF_RESOURCES;
    }
    UINTN size = NVAR_HEADER_SIZE + guidBytes + nameBytes + oldBytes + DataSize + extBytes;
    if (size > NVAR_MAX_SIZE || !RecordFits(Store, size, newGuid)) {
        return EFI_OUT_OF_RESOURCES;
    }

    UINT8* record = Store->FreeSpace;
    bool ok = io->BeginUpdate(io, Store->Base, Store->Size);
    UINT8* end = record;
    if (ok) {
        ComposeHeader(record, size, flags);
        end = record + NVAR_HEADER_SIZE;
        if (fullGuid) {
            CopyMem(end, Guid, NVAR_GUID_SIZE);
            end += NVAR_GUID_SIZE;
        } else {
            if (newGuid) {
                UINT8* entry = Store->GuidTableTop - NVAR_GUID_SIZE * UINTN(Store->GuidCount);
                ++Store->GuidCount; // a failed slot is never reused
                if (!io->Write(io, entry, NVAR_GUID_SIZE, Guid)) {
                    SetMem(record, NVAR_HEADER_SIZE, 0xFF);
                    end = record;
                    ok = false;
                }
            }
            if (ok) {
                *end++ = UINT8(newGuid ? UINTN(Store->GuidCount) - 1 : guidIndex);
            }
        }
    }
    if (ok) {
        for (UINTN i = 0; i <= chars; ++i) {
            if (ascii) {
                *end++ = UINT8(Name[i]);
            } else {
                Store16(end, Name[i]);
                end += 2;
            }
        }
        if (oldBytes != 0) {
            CopyMem(end, OldData, oldBytes);
            end += oldBytes;
        }
        if (DataSize != 0) {
            CopyMem(end, Data, DataSize);
            end += DataSize;
        }
        if (authenticated) {
            end = ComposeAuthExtension(end, UINT8(Attributes & NVAR_EXT_AUTH_MASK), Auth, true);
        }
        // The record first, its signature last: only a complete record is visible.
        ok = io->Write(io, record, size, record) && io->Write(io, record, sizeof(SIGNATURE_BYTES), SIGNATURE_BYTES);
    }
    io->EndUpdate(io, Store->Base, Store->Size);
    if (ok) {
        Advance(Store, size);
        return EFI_SUCCESS;
    }
    SettleFailedWrite(Store, end, size, AsRecord(record));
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

EFI_STATUS WriteUpdateRecord(NvarRecord* Header, UINTN NameSize, UINT32 Attributes, UINTN DataSize, const VOID* Data,
                             NvarRecord* Newest, const AuthState* Auth, NvramStore* Store)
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
        AuthStateFromRecord(Header, Newest, Store, &stored);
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
    UINTN extBytes = authenticated ? AUTH_UPDATE_EXT_SIZE : 0;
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
    if (io->BeginUpdate(io, Store->Base, Store->Size)) {
        ComposeHeader(record, size, flags);
        end = record + NVAR_HEADER_SIZE;
        if (oldBytes != 0) {
            CopyMem(end, oldData, oldBytes);
            end += oldBytes;
        }
        if (DataSize != 0) {
            CopyMem(end, Data, DataSize);
            end += DataSize;
        }
        if (authenticated) {
            end = ComposeAuthExtension(end, 0, Auth, false);
        }
        recordWritten =
            io->Write(io, record, size, record) && io->Write(io, record, sizeof(SIGNATURE_BYTES), SIGNATURE_BYTES);
        if (recordWritten) {
            // Linking the complete record makes it the variable's value.
            UINT8 next[3];
            Store24(next, UINT32(distance));
            linked = io->Write(io, RecordBytes(chainEnd) + NVAR_OFFSET_NEXT, sizeof(next), next);
        }
    }
    io->EndUpdate(io, Store->Base, Store->Size);
    if (linked) {
        Advance(Store, size);
        return EFI_SUCCESS;
    }
    SettleFailedWrite(Store, end, size, recordWritten ? chainEnd : Header);
    return EFI_DEVICE_ERROR;
}

void SettleFailedWrite(NvramStore* Store, const UINT8* End, UINTN RecordSize, NvarRecord* Chain)
{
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
