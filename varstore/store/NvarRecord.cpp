#include "varstore/store/NvarRecord.h"

#include "platform/VariableAttributes.h"
#include "varstore/store/FlashStoreHeader.h"
#include "varstore/store/NvramStore.h"

UINTN RecordExtSize(const NvarRecord* record)
{
    if ((RecordFlags(record) & NVAR_EXT_HEADER) == 0) {
        return 0;
    }
    UINTN size = RecordSize(record);
    if (size < NVAR_HEADER_SIZE + 2) {
        return 0;
    }
    // ExtSize counts itself and at least the attribute byte, and the extended
    // header cannot reach back into the record header.
    UINTN extSize = Load16(RecordBytes(record) + size - 2);
    if (extSize < 3 || extSize > size - NVAR_HEADER_SIZE) {
        return 0;
    }
    return extSize;
}

UINT8 RecordExtAttributes(const NvarRecord* record)
{
    UINTN extSize = RecordExtSize(record);
    return extSize == 0 ? 0 : RecordBytes(record)[RecordSize(record) - extSize];
}

UINT8 RecordChecksum(const NvarRecord* record)
{
    if ((RecordExtAttributes(record) & NVAR_EXT_CHECKSUM) == 0) {
        return 0;
    }
    // Signature and Next are left out so that the sum survives the later
    // programming of both; Size and Flags are covered.
    const UINT8* bytes = RecordBytes(record);
    UINTN size = RecordSize(record);
    UINT8 sum = UINT8(bytes[NVAR_OFFSET_SIZE] + bytes[NVAR_OFFSET_SIZE + 1] + bytes[NVAR_OFFSET_FLAGS]);
    for (UINTN i = NVAR_HEADER_SIZE; i < size; ++i) {
        sum = UINT8(sum + bytes[i]);
    }
    return UINT8(0u - sum);
}

namespace {

// The first bytes of a record header that a walk could stand on: erased
// space, a cut append (signature never written) or a signed header with a
// size that fits. Anything else behind a record means the record's own size
// or the next record is wrong.
bool LooksLikeRecordStart(const UINT8* p, UINTN room)
{
    if (room < NVAR_HEADER_SIZE) {
        return true; // the end of the area
    }
    UINT32 signature = Load32(p + NVAR_OFFSET_SIGNATURE);
    if (signature == 0xFFFFFFFF) {
        return true;
    }
    UINTN size = Load16(p + NVAR_OFFSET_SIZE);
    return signature == NVAR_SIGNATURE && p[NVAR_OFFSET_FLAGS] != NVAR_FLAGS_ERASED && size >= NVAR_MIN_SIZE &&
           size <= NVAR_MAX_SIZE && size <= room;
}

} // namespace

bool RecordSwallowsOthers(const NvarRecord* record, UINTN Size, const NvramStore* store)
{
    // Measured against the image, not FreeSpace: a scan counts a damaged
    // record behind the last intact one as used space, so FreeSpace may end
    // right where the damaged one claims to.
    const UINT8* bytes = RecordBytes(record);
    const UINT8* end = bytes + Size;
    const UINT8* imageEnd = store->Base + store->Size;
    if (LooksLikeRecordStart(end, BytesBetween(end, imageEnd))) {
        return false;
    }
    // A record inside this one that reaches past its end belongs to the
    // store, not to the data: the size was enlarged over it. Records a
    // variable's data holds (a defaults image) end inside that data.
    for (const UINT8* p = bytes + NVAR_HEADER_SIZE; p < end && BytesBetween(p, imageEnd) >= NVAR_HEADER_SIZE; ++p) {
        if (Load32(p) != NVAR_SIGNATURE) {
            continue;
        }
        UINTN size = Load16(p + NVAR_OFFSET_SIZE);
        if (p[NVAR_OFFSET_FLAGS] != NVAR_FLAGS_ERASED && size >= NVAR_MIN_SIZE && size <= NVAR_MAX_SIZE &&
            p + size > end && size <= BytesBetween(p, imageEnd)) {
            return true;
        }
    }
    return false;
}

bool IsRecordWellFormed(const NvarRecord* record, const NvramStore* store)
{
    if (record == nullptr || store == nullptr) {
        return false;
    }
    // The header itself must lie below FreeSpace before any field is read.
    UINTN room = BytesBetween(record, store->FreeSpace);
    if (room < NVAR_HEADER_SIZE) {
        return false;
    }
    if (RecordSignature(record) != NVAR_SIGNATURE) {
        return false;
    }
    UINT8 flags = RecordFlags(record);
    if (flags == NVAR_FLAGS_ERASED) {
        return false;
    }
    UINTN size = RecordSize(record);
    if (size < NVAR_MIN_SIZE || size > NVAR_MAX_SIZE || size > room) {
        return false;
    }
    // Next is deliberately not part of the test: it is programmed after the
    // record is complete, and a reset in the middle of that 3-byte program
    // leaves an arbitrary value. The record itself is intact; its chain just
    // ends there (NextInChain).
    if ((flags & NVAR_VALID) != 0 && RecordChecksum(record) != 0) {
        return false;
    }
    return !RecordSwallowsOthers(record, size, store);
}

NvarRecord* NextInChain(NvarRecord* record, const NvramStore* store)
{
    // A link is usable when it reaches at least past the record itself and
    // not beyond the used area, so a chain only moves forward: no cycles.
    UINT32 next = RecordNext(record);
    if (next == NVAR_NO_NEXT || next < RecordSize(record) || next > BytesBetween(record, store->FreeSpace)) {
        return nullptr;
    }
    NvarRecord* candidate = AsRecord(RecordBytes(record) + next);
    return IsRecordWellFormed(candidate, store) ? candidate : nullptr;
}

NvarRecord* NewestRecord(NvarRecord* record, const NvramStore* store)
{
    // The chain's links are checked in full (NextInChain): a link is not
    // part of what verifying an image proves.
    if (!IsWalkableRecord(record, store)) {
        return nullptr;
    }
    NvarRecord* current = record;
    for (NvarRecord* next = NextInChain(current, store); next != nullptr; next = NextInChain(current, store)) {
        current = next;
    }
    return current;
}

UINT8* RecordDataPointer(NvarRecord* record, UINTN NameSize, const NvramStore* store, UINTN* DataSize)
{
    NvarRecord* newest = NewestRecord(record, store);
    if (newest == nullptr) {
        return nullptr;
    }
    UINTN offset = (RecordFlags(newest) & NVAR_DATA_ONLY) != 0 ? NVAR_HEADER_SIZE : RecordNameOffset(newest) + NameSize;
    UINTN extSize = RecordExtSize(newest);
    if ((RecordFlags(newest) & NVAR_EXT_HEADER) != 0 && extSize == 0) {
        return nullptr; // an extended header that cannot be where it claims to be
    }
    UINTN end = RecordSize(newest) - extSize;
    if (offset > end) {
        return nullptr;
    }
    if (DataSize != nullptr) {
        *DataSize = end - offset;
    }
    return RecordBytes(newest) + offset;
}

EFI_STATUS RecordAttributes(const NvarRecord* record, const NvramStore* store, UINT32* Attributes)
{
    if (store == nullptr || Attributes == nullptr || record == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    UINT8 flags = RecordFlags(record);
    if ((flags & NVAR_DATA_ONLY) != 0) {
        return EFI_INVALID_PARAMETER;
    }
    UINT32 attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
    if ((flags & NVAR_RUNTIME) != 0) {
        attributes |= EFI_VARIABLE_RUNTIME_ACCESS;
    }
    if ((store->Flags & NVRAM_STORE_NON_VOLATILE) != 0) {
        attributes |= EFI_VARIABLE_NON_VOLATILE;
    }
    if ((flags & NVAR_HW_ERROR_RECORD) != 0) {
        attributes |= EFI_VARIABLE_HARDWARE_ERROR_RECORD;
    }
    if ((flags & NVAR_AUTH_WRITE) != 0) {
        attributes |= RecordExtAttributes(record) & NVAR_EXT_AUTH_MASK;
    }
    *Attributes = attributes;
    return EFI_SUCCESS;
}

const UINT8* RecordGuid(const NvarRecord* record, const NvramStore* store)
{
    if ((RecordFlags(record) & NVAR_GUID) != 0) {
        // A record too short for its own GUID field has no GUID.
        return RecordSize(record) >= NVAR_OFFSET_GUID + NVAR_GUID_SIZE ? RecordBytes(record) + NVAR_OFFSET_GUID
                                                                       : nullptr;
    }
    // A table entry that was never written (all erased) names no GUID: the
    // record cannot be resolved, like one whose index lies outside the table.
    const UINT8* entry = StoreGuidEntry(store, RecordBytes(record)[NVAR_OFFSET_GUID]);
    if (entry == nullptr) {
        return nullptr;
    }
    for (UINTN i = 0; i < NVAR_GUID_SIZE; ++i) {
        if (entry[i] != 0xFF) {
            return entry;
        }
    }
    return nullptr;
}

UINT32 FirstFileOffset(const UINT8* image, UINTN ImageSize)
{
    if (image == nullptr || ImageSize < FV_HEADER_LENGTH) {
        return 0;
    }
    if (Load32(image + FV_OFFSET_SIGNATURE) != FV_SIGNATURE ||
        Load16(image + FV_OFFSET_HEADER_LENGTH) != FV_HEADER_LENGTH) {
        return 0;
    }
    UINT32 extOffset = Load16(image + FV_OFFSET_EXT_HEADER_OFFSET);
    if (extOffset == 0) {
        return FV_HEADER_LENGTH;
    }
    if (extOffset < FV_EXT_OFFSET_MIN || extOffset > FV_EXT_OFFSET_MAX ||
        extOffset + FV_EXT_OFFSET_SIZE + 4 > ImageSize) {
        return 0;
    }
    UINT32 extSize = Load32(image + extOffset + FV_EXT_OFFSET_SIZE);
    if (extSize < FV_EXT_SIZE_MIN || extSize > FV_EXT_SIZE_MAX) {
        return 0;
    }
    // The file header follows the extension, 8-byte aligned.
    return (extOffset + extSize + 7) & ~UINT32(7);
}
