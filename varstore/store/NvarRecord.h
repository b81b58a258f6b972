// NVAR records: the on-flash and in-memory format of one variable record.
//
// A record is a 10-byte header followed by its body:
//
//   0  Signature  "NVAR", written last so that a record is visible only once complete
//   4  Size       u16, whole record, 11..0xFFFE
//   6  Next       u24, forward offset to the update record; 0xFFFFFF = none yet
//   9  Flags      NVAR_* below; 0xFF = never completed
//
// A header record then holds the vendor GUID (16 bytes with NVAR_GUID, else a
// one-byte index into the store's GUID table), the name (one byte per
// character with NVAR_ASCII_NAME, else UCS-2, always terminated) and the data.
// An update record (NVAR_DATA_ONLY) holds only data. Either may end with an
// extended header whose last u16 is its own size.
//
// Flash erases to 0xFF and programs 1 -> 0, so every field that is filled in
// later (Signature, Next, the NVAR_VALID bit) starts as all-ones.
#pragma once

#include "platform/Status.h"
#include "platform/Guid.h"

struct NvramStore;

// Records sit unaligned inside store images; this incomplete type only marks
// pointers to them. Read fields through the accessors below.
struct NvarRecord;

inline constexpr UINT32 NVAR_SIGNATURE = 0x5241564E; // "NVAR"
inline constexpr UINTN NVAR_HEADER_SIZE = 10;
inline constexpr UINT16 NVAR_MIN_SIZE = 11;
inline constexpr UINT16 NVAR_MAX_SIZE = 0xFFFE;
inline constexpr UINT32 NVAR_NO_NEXT = 0xFFFFFF;
inline constexpr UINTN NVAR_MAX_GUIDS = 256;
inline constexpr UINTN NVAR_GUID_SIZE = 16;

// Record flags.
inline constexpr UINT8 NVAR_RUNTIME = 0x01;
inline constexpr UINT8 NVAR_ASCII_NAME = 0x02;
inline constexpr UINT8 NVAR_GUID = 0x04;
inline constexpr UINT8 NVAR_DATA_ONLY = 0x08;
inline constexpr UINT8 NVAR_EXT_HEADER = 0x10;
inline constexpr UINT8 NVAR_HW_ERROR_RECORD = 0x20;
inline constexpr UINT8 NVAR_AUTH_WRITE = 0x40;
inline constexpr UINT8 NVAR_VALID = 0x80;
inline constexpr UINT8 NVAR_FLAGS_ERASED = 0xFF;

// Extended-header attribute bits (first byte of the extended header).
inline constexpr UINT8 NVAR_EXT_CHECKSUM = 0x01;
inline constexpr UINT8 NVAR_EXT_AUTH_MASK = 0x30;

// The extended header of an authenticated record (NVAR_AUTH_WRITE):
//   header record  ExtAttributes (1), AuthCounter (u64), AuthKeyDigest (32), ExtSize (u16)
//   update record  ExtAttributes (1), AuthCounter (u64), ExtSize (u16)
// The header record binds the key; each update record carries the counter
// (count or time stamp) on, so the newest record of a chain holds it.
inline constexpr UINTN NVAR_AUTH_KEY_DIGEST_SIZE = 32;
inline constexpr UINTN NVAR_AUTH_EXT_COUNTER_OFFSET = 1;
inline constexpr UINTN NVAR_AUTH_EXT_DIGEST_OFFSET = NVAR_AUTH_EXT_COUNTER_OFFSET + sizeof(UINT64);
inline constexpr UINTN NVAR_AUTH_EXT_HEADER_SIZE =
    NVAR_AUTH_EXT_DIGEST_OFFSET + NVAR_AUTH_KEY_DIGEST_SIZE + sizeof(UINT16);
inline constexpr UINTN NVAR_AUTH_EXT_UPDATE_SIZE = NVAR_AUTH_EXT_DIGEST_OFFSET + sizeof(UINT16);
static_assert(NVAR_AUTH_EXT_HEADER_SIZE == 43 && NVAR_AUTH_EXT_UPDATE_SIZE == 11);

// Field offsets inside a record.
inline constexpr UINTN NVAR_OFFSET_SIGNATURE = 0;
inline constexpr UINTN NVAR_OFFSET_SIZE = 4;
inline constexpr UINTN NVAR_OFFSET_NEXT = 6;
inline constexpr UINTN NVAR_OFFSET_FLAGS = 9;
inline constexpr UINTN NVAR_OFFSET_GUID = 10;

inline UINT8* RecordBytes(NvarRecord* record) { return reinterpret_cast<UINT8*>(record); }
inline const UINT8* RecordBytes(const NvarRecord* record) { return reinterpret_cast<const UINT8*>(record); }
inline NvarRecord* AsRecord(void* bytes) { return static_cast<NvarRecord*>(bytes); }
inline const NvarRecord* AsRecord(const void* bytes) { return static_cast<const NvarRecord*>(bytes); }

inline UINT32 RecordSignature(const NvarRecord* r) { return Load32(RecordBytes(r) + NVAR_OFFSET_SIGNATURE); }
inline UINT16 RecordSize(const NvarRecord* r) { return Load16(RecordBytes(r) + NVAR_OFFSET_SIZE); }
inline UINT32 RecordNext(const NvarRecord* r) { return Load24(RecordBytes(r) + NVAR_OFFSET_NEXT); }
inline UINT8 RecordFlags(const NvarRecord* r) { return RecordBytes(r)[NVAR_OFFSET_FLAGS]; }

// Offset of the name in a header record: after the full GUID or the index byte.
inline UINTN RecordNameOffset(const NvarRecord* r)
{
    return NVAR_HEADER_SIZE + ((RecordFlags(r) & NVAR_GUID) != 0 ? NVAR_GUID_SIZE : 1);
}

// Size of the extended header, 0 when the record has none or when its size
// field cannot describe one that fits behind the record header.
UINTN RecordExtSize(const NvarRecord* record);

// The first byte of the extended header, 0 when there is none.
UINT8 RecordExtAttributes(const NvarRecord* record);

// The authenticated extended header of a record when it has the size the
// format gives it for this kind of record (header or update), else null.
inline const UINT8* RecordAuthExtension(const NvarRecord* record)
{
    bool update = (RecordFlags(record) & NVAR_DATA_ONLY) != 0;
    UINTN extSize = RecordExtSize(record);
    if (extSize != (update ? NVAR_AUTH_EXT_UPDATE_SIZE : NVAR_AUTH_EXT_HEADER_SIZE)) {
        return nullptr;
    }
    return RecordBytes(record) + RecordSize(record) - extSize;
}

// Structural validity of the record inside the store's used area. A record
// whose size was enlarged over the records behind it (what follows it is no
// record, and a record inside it reaches past its end) is damage too.
bool IsRecordWellFormed(const NvarRecord* record, const NvramStore* store);

// Whether the record, Size bytes long, covers records of the store: see above.
bool RecordSwallowsOthers(const NvarRecord* record, UINTN Size, const NvramStore* store);

// 0 when the record carries no checksum or sums correctly.
UINT8 RecordChecksum(const NvarRecord* record);

// The record that record's Next links to, null when the link is unset,
// out of range (a torn link) or reaches no well-formed record.
NvarRecord* NextInChain(NvarRecord* record, const NvramStore* store);

// The last complete record of the update chain that starts at record.
NvarRecord* NewestRecord(NvarRecord* record, const NvramStore* store);

// The variable's current data (from the newest record of the chain);
// NameSize is that of the header record's name, terminator included.
UINT8* RecordDataPointer(NvarRecord* record, UINTN NameSize, const NvramStore* store, UINTN* DataSize);

// The UEFI attributes of the variable whose header record is given.
[[nodiscard]] EFI_STATUS RecordAttributes(const NvarRecord* record, const NvramStore* store, UINT32* Attributes);

// The vendor GUID of a header record: its own field or its GUID-table entry.
// Null when the index points outside the store image.
const UINT8* RecordGuid(const NvarRecord* record, const NvramStore* store);

// Offset of the file header inside a flash store image (0x48 or past the
// firmware volume's extension header), 0 when the volume header is not valid.
// ImageSize bounds every read.
UINT32 FirstFileOffset(const UINT8* image, UINTN ImageSize);
