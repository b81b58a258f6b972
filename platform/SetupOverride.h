// The board's setup override service: an SMM service, found in the SMM
// configuration table under SETUP_OVERRIDE_TABLE_GUID, that can replace
// single setup items when they are read and is told when they are written.
// Items are rows of the driver's setup item table, passed by address.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

// {8D4982D8-EB15-4F44-ABE9-E6075FE06B15}
inline constexpr EFI_GUID SETUP_OVERRIDE_TABLE_GUID = {
    0x8D4982D8, 0xEB15, 0x4F44, {0xAB, 0xE9, 0xE6, 0x07, 0x5F, 0xE0, 0x6B, 0x15}};

// One setup item: Size bytes at Offset of a variable.
struct SETUP_ITEM {
    UINT64 Id;
    EFI_GUID VendorGuid;
    const CHAR16* VariableName;
    UINT64 Offset;
    UINT64 Size;
};

// An error (EFI_NOT_FOUND among others) when the item has no override;
// otherwise *Value points at *Size bytes to use for it.
using SETUP_OVERRIDE_GET = EFI_STATUS(EFIAPI*)(const SETUP_ITEM* Item, VOID** Value, UINTN* Size);
// The item was written with these bytes; EFI_WRITE_PROTECTED when the
// board holds the item at its own value.
using SETUP_OVERRIDE_NOTIFY_WRITE = EFI_STATUS(EFIAPI*)(const SETUP_ITEM* Item, const VOID* NewValue, UINTN Size);

struct SETUP_OVERRIDE_SERVICE {
    SETUP_OVERRIDE_GET GetOverride;
    SETUP_OVERRIDE_NOTIFY_WRITE NotifyWrite;
};
