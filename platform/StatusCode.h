// Status-code reporting (PI specification, volume 3), trimmed.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;
struct EFI_STATUS_CODE_DATA;

inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;

// The three values this firmware reports.
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_PROGRESS_STORE_RESET = 0x03108001;
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_PROGRESS_DEFAULTS_REBUILT = 0x03108002;
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_ERROR_FLASH_FAILURE = 0x00051008;

struct EFI_STATUS_CODE_RUNTIME_PROTOCOL {
    EFI_STATUS(EFIAPI* ReportStatusCode)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                         const EFI_GUID* CallerId, EFI_STATUS_CODE_DATA* Data);
};

struct EFI_SMM_STATUS_CODE_PROTOCOL {
    EFI_STATUS(EFIAPI* ReportStatusCode)(const EFI_SMM_STATUS_CODE_PROTOCOL* This, EFI_STATUS_CODE_TYPE Type,
                                         EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                         EFI_STATUS_CODE_DATA* Data);
};
