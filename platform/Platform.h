// What a driver keeps of the platform it was loaded into, and the few helpers
// built on it. Each driver instance owns one PlatformContext; it is filled by
// the driver's start-up from the system table and the SMM protocols.
#pragma once

#include "platform/BootServices.h"
#include "platform/SmmServices.h"
#include "platform/StatusCode.h"

struct PlatformContext {
    EFI_HANDLE ImageHandle;
    EFI_SYSTEM_TABLE* SystemTable;
    EFI_BOOT_SERVICES* BootServices;
    EFI_RUNTIME_SERVICES* BootRuntimeServices;
    EFI_SMM_SYSTEM_TABLE2* Smst;
    BOOLEAN InSmm;
    // SMRAM ranges from SMM Access2, kept in SMRAM pool.
    EFI_SMRAM_DESCRIPTOR* SmramRanges;
    UINTN SmramRangeCount;
    // Status-code reporting: the SMM protocol in SMM, the runtime one outside.
    EFI_SMM_STATUS_CODE_PROTOCOL* SmmStatusCode;
    EFI_STATUS_CODE_RUNTIME_PROTOCOL* RuntimeStatusCode;
};

// True when Address lies inside one of the SMRAM ranges.
bool IsInSmram(const PlatformContext* Platform, EFI_PHYSICAL_ADDRESS Address);

// True when no byte of [Address, Address + Size) lies in SMRAM; a range that
// wraps around the address space is never outside.
bool RangeOutsideSmram(const PlatformContext* Platform, EFI_PHYSICAL_ADDRESS Address, UINT64 Size);

// Reports a status code through whichever service is present; dropped without one.
void ReportStatusCode(const PlatformContext* Platform, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);

// Reports an error code of this firmware with an NvramStatusDetail as its
// extended data (see StatusCode.h).
void ReportNvramError(const PlatformContext* Platform, EFI_STATUS_CODE_VALUE Value, UINT8 Copy, UINT8 Reason,
                      UINT32 Offset, UINT32 Count);

// Reports NVRAM_ERROR_VARIABLES_DROPPED: how many variables a rebuild dropped
// and which was the first (see StatusCode.h).
void ReportVariablesDropped(const PlatformContext* Platform, UINT8 Copy, UINT8 Reason, UINT32 Count,
                            const CHAR16* FirstName, const EFI_GUID* FirstGuid);

// The same layout for an error about one variable: the detail (Count 0),
// then its vendor GUID and name (see NVRAM_ERROR_AUTH_RECORD_UNREADABLE).
void ReportNvramVariableError(const PlatformContext* Platform, EFI_STATUS_CODE_VALUE Value, UINT8 Copy, UINT8 Reason,
                              UINT32 Offset, const EFI_GUID* Guid, const CHAR16* Name);
// NVRAM_ERROR_STORE_DAMAGED, reason NVRAM_DETAIL_SALVAGED: a rebuild kept
// Salvaged variables from behind the damage at Offset and left Lost damaged
// records behind (the detail's last u16).
void ReportNvramSalvage(const PlatformContext* Platform, UINT8 Copy, UINT32 Offset, UINT32 Salvaged, UINT32 Lost);

// Frees a pool buffer with the SMM pool when it lies in SMRAM, else with the boot pool.
void FreePoolAnywhere(const PlatformContext* Platform, VOID* Buffer);

// A table of the system configuration table, or EFI_NOT_FOUND.
[[nodiscard]] EFI_STATUS GetSystemConfigurationTable(const EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID* Guid,
                                                     VOID** Table);

// A table of the SMM configuration table, or null.
VOID* GetSmmConfigurationTable(const EFI_SMM_SYSTEM_TABLE2* Smst, const EFI_GUID* Guid);
