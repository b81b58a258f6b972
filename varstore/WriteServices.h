// The write side of the variable services as the platform calls them: the
// entries of the runtime-services table, the variable protocol and the SMI.
// Each reads the instance once and hands its contexts to the write path
// (write/SetVariable.h).
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

[[nodiscard]] EFI_STATUS EFIAPI SetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                            UINTN DataSize, VOID* Data);

// SetVariable for trusted SMM callers: the check registry treats them as
// callers from inside.
[[nodiscard]] EFI_STATUS EFIAPI SmmSetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                               UINTN DataSize, VOID* Data);

[[nodiscard]] EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                                  UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize);
