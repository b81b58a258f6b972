// Hand-off blocks left by the pre-memory phase (PI specification, volume 3).
#pragma once

#include "platform/Guid.h"

inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
    UINT16 HobType;
    UINT16 HobLength;
    UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

// A GUID extension HOB: header, name, then HobLength - 24 bytes of data.
struct EFI_HOB_GUID_TYPE {
    EFI_HOB_GENERIC_HEADER Header;
    EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

// The next GUID extension HOB named Guid, starting the search at HobStart
// (itself included); null at the end of the list. A HOB whose length cannot
// hold its own header ends the walk, so a damaged list cannot loop.
const EFI_HOB_GUID_TYPE* GetNextGuidHob(const EFI_GUID* Guid, const VOID* HobStart);

// The HOB after Hob, for callers that continue a search past a found one.
const VOID* GetNextHob(const VOID* Hob);

// HOB fields are read byte-wise: a damaged list (a length that is not a
// multiple of 8) leaves later HOBs at unaligned addresses.
inline const VOID* GetGuidHobData(const EFI_HOB_GUID_TYPE* Hob)
{
    return reinterpret_cast<const UINT8*>(Hob) + sizeof(EFI_HOB_GUID_TYPE);
}
inline UINTN GetGuidHobDataSize(const EFI_HOB_GUID_TYPE* Hob)
{
    UINTN length = Load16(reinterpret_cast<const UINT8*>(Hob) + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
    return length > sizeof(EFI_HOB_GUID_TYPE) ? length - sizeof(EFI_HOB_GUID_TYPE) : 0;
}
