/*
 * Answers address questions against the SMRAM ranges in PlatformContext, and uses the answer to
 * choose the pool a buffer is freed to. Status reports go out through the SMM or the runtime
 * protocol as InSmm selects, and two linear searches look up configuration tables by GUID. The
 * context must be filled before use: with no ranges recorded, every address counts as outside
 * SMRAM, except that wrapping ranges are still refused.
 */
#include "platform/Platform.h"

#include "platform/Memory.h"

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

void ReportStatusCode(const PlatformContext* Platform, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value)
{
    // InSmm alone picks the service. In SMM a missing SMM protocol drops the report, even if
    // RuntimeStatusCode is set.
    if (Platform->InSmm) {
        if (Platform->SmmStatusCode != nullptr) {
            Platform->SmmStatusCode->ReportStatusCode(Platform->SmmStatusCode, Type, Value, 0, nullptr, nullptr);
        }
    } else if (Platform->RuntimeStatusCode != nullptr) {
        Platform->RuntimeStatusCode->ReportStatusCode(Type, Value, 0, nullptr, nullptr);
    }
}

void ReportNvramError(const PlatformContext* Platform, EFI_STATUS_CODE_VALUE Value, UINT8 Copy, UINT8 Reason,
                      UINT32 Offset, UINT32 Count)
{
    // Header and payload must be contiguous, because the receiver gets only a header pointer and
    // finds the payload behind it. The header takes 20 bytes and the byte array needs no padding,
    // so Detail starts at offset 20.
    struct {
        EFI_STATUS_CODE_DATA Header;
        UINT8 Detail[NVRAM_STATUS_DETAIL_SIZE];
    } data;
    data.Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
    // Size counts the 12 payload bytes only; the header's 20 are given by HeaderSize.
    data.Header.Size = NVRAM_STATUS_DETAIL_SIZE;
    data.Header.Type = NVRAM_STATUS_DETAIL_GUID;
    // Clears the reserved bytes 10 and 11, which no store below touches, so no stack contents
    // leave with the report.
    ZeroMem(data.Detail, sizeof(data.Detail));
    Store32(data.Detail + 0, Count);
    Store32(data.Detail + 4, Offset);
    data.Detail[8] = Copy;
    data.Detail[9] = Reason;
    EFI_STATUS_CODE_TYPE type = EFI_ERROR_CODE | EFI_ERROR_MAJOR;
    auto* extended = reinterpret_cast<EFI_STATUS_CODE_DATA*>(&data);
    if (Platform->InSmm) {
        if (Platform->SmmStatusCode != nullptr) {
            Platform->SmmStatusCode->ReportStatusCode(Platform->SmmStatusCode, type, Value, 0, nullptr, extended);
        }
    } else if (Platform->RuntimeStatusCode != nullptr) {
        Platform->RuntimeStatusCode->ReportStatusCode(type, Value, 0, nullptr, extended);
    }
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
    for (UINTN i = 0; i < Smst->NumberOfTableEntries; ++i) {
        if (CompareGuid(&Smst->SmmConfigurationTable[i].VendorGuid, Guid)) {
            return Smst->SmmConfigurationTable[i].VendorTable;
        }
    }
    return nullptr;
}
