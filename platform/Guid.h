// EFI_GUID: 16 bytes, compared byte-wise. Printed in registry format by the tools.
#pragma once

#include "platform/BaseTypes.h"
#include "platform/Memory.h"

struct EFI_GUID {
    UINT32 Data1;
    UINT16 Data2;
    UINT16 Data3;
    UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

inline bool CompareGuid(const EFI_GUID* a, const EFI_GUID* b)
{
    return CompareMem(a, b, sizeof(EFI_GUID)) == 0;
}

// GUIDs inside records and images are unaligned byte strings.
inline bool CompareGuidBytes(const void* a, const void* b)
{
    return CompareMem(a, b, sizeof(EFI_GUID)) == 0;
}
