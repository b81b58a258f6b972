// One write-policy entry: a variable-length, byte-packed, little-endian record.
//
//   0x00  u32   Version             0x00010000
//   0x04  u16   Size                bytes of the whole entry, at least 44
//   0x06  u16   NameOffset          offset of the name; == Size: no name (the
//                                   entry covers its whole namespace)
//   0x08  GUID  Namespace           vendor GUID of the variables covered
//   0x18  u32   MinSize             0 = no lower limit
//   0x1C  u32   MaxSize             never 0; 0xFFFFFFFF = no upper limit
//   0x20  u32   AttributesMustHave
//   0x24  u32   AttributesCantHave
//   0x28  u8    LockType            WRITE_POLICY_LOCK_*
//   0x29  u8[3] reserved
//   LOCK_ON_STATE only, the state variable whose value locks:
//   0x2C  GUID  StateNamespace
//   0x3C  u8    StateValue
//   0x3D  u8    reserved
//   0x3E  ...   StateName           UCS-2, NUL-terminated
//   NameOffset  name                UCS-2, NUL-terminated, ending exactly at
//                                   Size; each '#' stands for one hex digit
//
// Entries sit back to back in the table and in messages, so they are only
// two-byte aligned: fields are read through the memcpy helpers or by copying
// the fixed header into a local WritePolicyHeader.
#pragma once

#include "platform/Guid.h"
#include "platform/Memory.h"

inline constexpr UINT32 WRITE_POLICY_VERSION = 0x00010000;

inline constexpr UINT8 WRITE_POLICY_LOCK_NONE = 0;
inline constexpr UINT8 WRITE_POLICY_LOCK_NOW = 1;
inline constexpr UINT8 WRITE_POLICY_LOCK_ON_CREATE = 2;
inline constexpr UINT8 WRITE_POLICY_LOCK_ON_STATE = 3;
inline constexpr UINT8 WRITE_POLICY_LOCK_TYPE_COUNT = 4;

inline constexpr UINT32 WRITE_POLICY_NO_MAX_SIZE = 0xFFFFFFFF;

// A name may hold at most this many '#' wildcards.
inline constexpr UINTN WRITE_POLICY_MAX_WILDCARDS = 255;
inline constexpr CHAR16 WRITE_POLICY_WILDCARD = u'#';

// The fixed part every entry starts with.
struct WritePolicyHeader {
    UINT32 Version;
    UINT16 Size;
    UINT16 NameOffset;
    EFI_GUID Namespace;
    UINT32 MinSize;
    UINT32 MaxSize;
    UINT32 AttributesMustHave;
    UINT32 AttributesCantHave;
    UINT8 LockType;
    UINT8 Reserved[3];
};
static_assert(sizeof(WritePolicyHeader) == 44);
static_assert(offsetof(WritePolicyHeader, Version) == 0x00);
static_assert(offsetof(WritePolicyHeader, Size) == 0x04);
static_assert(offsetof(WritePolicyHeader, NameOffset) == 0x06);
static_assert(offsetof(WritePolicyHeader, Namespace) == 0x08);
static_assert(offsetof(WritePolicyHeader, MinSize) == 0x18);
static_assert(offsetof(WritePolicyHeader, MaxSize) == 0x1C);
static_assert(offsetof(WritePolicyHeader, AttributesMustHave) == 0x20);
static_assert(offsetof(WritePolicyHeader, AttributesCantHave) == 0x24);
static_assert(offsetof(WritePolicyHeader, LockType) == 0x28);

inline constexpr UINT16 WRITE_POLICY_HEADER_SIZE = sizeof(WritePolicyHeader);

// The LOCK_ON_STATE extension, right behind the header.
inline constexpr UINT16 WRITE_POLICY_STATE_NAMESPACE_OFFSET = 0x2C;
inline constexpr UINT16 WRITE_POLICY_STATE_VALUE_OFFSET = 0x3C;
inline constexpr UINT16 WRITE_POLICY_STATE_NAME_OFFSET = 0x3E;

inline UINT16 WritePolicySize(const UINT8* Entry) { return Load16(Entry + offsetof(WritePolicyHeader, Size)); }

inline WritePolicyHeader ReadWritePolicyHeader(const UINT8* Entry)
{
    WritePolicyHeader header;
    CopyMem(&header, Entry, sizeof(header));
    return header;
}

struct SmiContext;

// FindWritePolicy for a name that may lie at any alignment (an entry's own
// name while it is being registered); Name is a NUL-terminated UCS-2 string.
const UINT8* FindWritePolicyUnaligned(const SmiContext& Smi, const UINT8* Name, const EFI_GUID* VendorGuid,
                                      UINT8* Score);

// Offset of the entry's name, or 0 when it has none. Entry must be valid.
inline UINT16 WritePolicyNameOffset(const UINT8* Entry)
{
    UINT16 nameOffset = Load16(Entry + offsetof(WritePolicyHeader, NameOffset));
    return nameOffset == WritePolicySize(Entry) ? 0 : nameOffset;
}
