#include "platform/Platform.h"

#include "platform/Memory.h"
#include "platform/RefusalReason.h"

bool IsInSmram(const PlatformContext* Platform, EFI_PHYSICAL_ADDRESS Address)
{
    for (UINTN i = 0; i < Platform->SmramRangeCount; ++i) {
        const EFI_SMRAM_DESCRIPTOR& range = Platform->SmramRanges[i];
        // Subtracting the start, once Address is known not to be below it, avoids forming an end
        // address that could overflow. The end is exclusive: for start 0x1000 and size 0x1000,
        // 0x1FFF is inside and 0x2000 is not.
        if (Address >= range.PhysicalStart && Address - range.PhysicalStart < range.PhysicalSize) {
            return true;
        }
    }
    return false;
}

bool RangeOutsideSmram(const PlatformContext* Platform, EFI_PHYSICAL_ADDRESS Address, UINT64 Size)
{
    // An empty range is judged by its address alone. The overlap test below would accept an empty
    // range that sits exactly on the start of SMRAM.
    if (Size == 0) {
        return !IsInSmram(Platform, Address);
    }
    // A wrapped sum comes out smaller than Address. A range ending exactly at 2^64 also sums to 0
    // and is refused.
    if (Address + Size < Address) {
        return false;
    }
    for (UINTN i = 0; i < Platform->SmramRangeCount; ++i) {
        const EFI_SMRAM_DESCRIPTOR& range = Platform->SmramRanges[i];
        // Two ranges meet unless one ends before the other starts.
        if (Address < range.PhysicalStart + range.PhysicalSize && range.PhysicalStart < Address + Size) {
            return false;
        }
    }
    return true;
}

namespace {

void FillNvramDetail(UINT8* Detail, UINT8 Copy, UINT8 Reason, UINT32 Offset, UINT32 Count)
{
    ZeroMem(Detail, NVRAM_STATUS_DETAIL_SIZE);
    Store32(Detail + 0, Count);
    Store32(Detail + 4, Offset);
    Detail[8] = Copy;
    Detail[9] = Reason;
}

void SendStatusCode(const PlatformContext* Platform, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                    EFI_STATUS_CODE_DATA* Extended)
{
    if (Platform->InSmm) {
        if (Platform->SmmStatusCode != nullptr) {
            Platform->SmmStatusCode->ReportStatusCode(Platform->SmmStatusCode, Type, Value, 0, nullptr, Extended);
        }
    } else if (Platform->RuntimeStatusCode != nullptr) {
        Platform->RuntimeStatusCode->ReportStatusCode(Type, Value, 0, nullptr, Extended);
    }
}

void SendNvramError(const PlatformContext* Platform, EFI_STATUS_CODE_VALUE Value, EFI_STATUS_CODE_DATA* Extended)
{
    SendStatusCode(Platform, EFI_ERROR_CODE | EFI_ERROR_MAJOR, Value, Extended);
}

// A variable as reports carry it: its vendor GUID (zero when none is given)
// and its name with a 0x0000, cut to NVRAM_DROPPED_NAME_MAX characters.
// Returns the characters kept.
UINTN FillVariableName(UINT8* GuidField, UINT8* NameField, const EFI_GUID* Guid, const CHAR16* Name)
{
    ZeroMem(GuidField, sizeof(EFI_GUID));
    if (Guid != nullptr) {
        CopyMem(GuidField, Guid, sizeof(EFI_GUID));
    }
    UINTN length = 0;
    while (Name != nullptr && length < NVRAM_DROPPED_NAME_MAX && Name[length] != 0) {
        Store16(NameField + length * sizeof(CHAR16), Name[length]);
        ++length;
    }
    Store16(NameField + length * sizeof(CHAR16), 0);
    return length;
}

} // namespace

void ReportStatusCode(const PlatformContext* Platform, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value)
{
    SendStatusCode(Platform, Type, Value, nullptr);
}

namespace {

// The detail alone; Lost goes to its last u16 (reserved, 0, but for a salvage).
void SendNvramDetail(const PlatformContext* Platform, EFI_STATUS_CODE_VALUE Value, UINT8 Copy, UINT8 Reason,
                     UINT32 Offset, UINT32 Count, UINT16 Lost)
{
    struct {
        EFI_STATUS_CODE_DATA Header;
        UINT8 Detail[NVRAM_STATUS_DETAIL_SIZE];
    } data;
    data.Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
    data.Header.Size = NVRAM_STATUS_DETAIL_SIZE;
    data.Header.Type = NVRAM_STATUS_DETAIL_GUID;
    FillNvramDetail(data.Detail, Copy, Reason, Offset, Count);
    Store16(data.Detail + 10, Lost);
    SendNvramError(Platform, Value, reinterpret_cast<EFI_STATUS_CODE_DATA*>(&data));
}

} // namespace

void ReportNvramError(const PlatformContext* Platform, EFI_STATUS_CODE_VALUE Value, UINT8 Copy, UINT8 Reason,
                      UINT32 Offset, UINT32 Count)
{
    SendNvramDetail(Platform, Value, Copy, Reason, Offset, Count, 0);
}

namespace {

// The detail followed by a variable: its vendor GUID (zero when none is
// given) and its name with a 0x0000, cut to NVRAM_DROPPED_NAME_MAX characters.
void SendNvramVariableError(const PlatformContext* Platform, EFI_STATUS_CODE_VALUE Value, UINT8 Copy, UINT8 Reason,
                            UINT32 Offset, UINT32 Count, const CHAR16* Name, const EFI_GUID* Guid)
{
    struct {
        EFI_STATUS_CODE_DATA Header;
        UINT8 Detail[NVRAM_STATUS_DETAIL_SIZE];
        UINT8 Guid[sizeof(EFI_GUID)];
        UINT8 Name[(NVRAM_DROPPED_NAME_MAX + 1) * sizeof(CHAR16)];
    } data;
    FillNvramDetail(data.Detail, Copy, Reason, Offset, Count);
    UINTN length = FillVariableName(data.Guid, data.Name, Guid, Name);
    data.Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
    data.Header.Size = UINT16(NVRAM_STATUS_DETAIL_SIZE + sizeof(data.Guid) + (length + 1) * sizeof(CHAR16));
    data.Header.Type = NVRAM_STATUS_DETAIL_GUID;
    SendNvramError(Platform, Value, reinterpret_cast<EFI_STATUS_CODE_DATA*>(&data));
}

} // namespace

void ReportVariablesDropped(const PlatformContext* Platform, UINT8 Copy, UINT8 Reason, UINT32 Count,
                            const CHAR16* FirstName, const EFI_GUID* FirstGuid)
{
    SendNvramVariableError(Platform, NVRAM_ERROR_VARIABLES_DROPPED, Copy, Reason, 0, Count, FirstName, FirstGuid);
}

void ReportNvramVariableError(const PlatformContext* Platform, EFI_STATUS_CODE_VALUE Value, UINT8 Copy, UINT8 Reason,
                              UINT32 Offset, const EFI_GUID* Guid, const CHAR16* Name)
{
    SendNvramVariableError(Platform, Value, Copy, Reason, Offset, 0, Name, Guid);
}

void ReportNvramSalvage(const PlatformContext* Platform, UINT8 Copy, UINT32 Offset, UINT32 Salvaged, UINT32 Lost)
{
    SendNvramDetail(Platform, NVRAM_ERROR_STORE_DAMAGED, Copy, NVRAM_DETAIL_SALVAGED, Offset, Salvaged,
                    Lost > 0xFFFF ? UINT16(0xFFFF) : UINT16(Lost));
}

void ReportRefusal(const PlatformContext* Platform, REFUSAL_REASON Reason, const CHAR16* Name,
                   const EFI_GUID* VendorGuid, UINT64 Detail)
{
    struct {
        EFI_STATUS_CODE_DATA Header;
        UINT8 Detail[NVRAM_REFUSAL_DETAIL_SIZE];
        UINT8 Guid[sizeof(EFI_GUID)];
        UINT8 Name[(NVRAM_DROPPED_NAME_MAX + 1) * sizeof(CHAR16)];
    } data;
    Store16(data.Detail + 0, Reason);
    Store16(data.Detail + 2, 0);
    Store64(data.Detail + 4, Detail);
    UINTN length = FillVariableName(data.Guid, data.Name, VendorGuid, Name);
    data.Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
    data.Header.Size = UINT16(NVRAM_REFUSAL_DETAIL_SIZE + sizeof(data.Guid) + (length + 1) * sizeof(CHAR16));
    data.Header.Type = NVRAM_REFUSAL_DETAIL_GUID;
    auto* extended = reinterpret_cast<EFI_STATUS_CODE_DATA*>(&data);
    SendStatusCode(Platform, EFI_DEBUG_CODE, NVRAM_DEBUG_REQUEST_REFUSED, extended);
}

void FreePoolAnywhere(const PlatformContext* Platform, VOID* Buffer)
{
    if (Buffer == nullptr) {
        return;
    }
    // The address decides the pool, not InSmm, since a driver running in SMM can still hold
    // buffers from the boot pool. Each pool must get back its own memory.
    if (IsInSmram(Platform, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Buffer))) {
        Platform->Smst->SmmFreePool(Buffer);
    } else {
        Platform->BootServices->FreePool(Buffer);
    }
}

EFI_STATUS GetSystemConfigurationTable(const EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID* Guid, VOID** Table)
{
    for (UINTN i = 0; i < SystemTable->NumberOfTableEntries; ++i) {
        if (CompareGuid(&SystemTable->ConfigurationTable[i].VendorGuid, Guid)) {
            *Table = SystemTable->ConfigurationTable[i].VendorTable;
            return EFI_SUCCESS;
        }
    }
    // *Table is left untouched here, so callers must check the status before using it.
    return EFI_NOT_FOUND;
}

VOID* GetSmmConfigurationTable(const EFI_SMM_SYSTEM_TABLE2* Smst, const EFI_GUID* Guid)
{
    return Smst->SmmFindConfigurationTable(Guid);
}
