// GetVariable and GetNextVariableName with the UEFI runtime-service
// signatures: the driver's read entry points in its runtime-services tables
// and its read hooks' fall-through. Each reads the running instance once and
// hands the store layer the parts it uses (store/VariableRead.h).
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

[[nodiscard]] EFI_STATUS EFIAPI GetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes,
                                            UINTN* DataSize, VOID* Data);
[[nodiscard]] EFI_STATUS EFIAPI GetNextVariableName(UINTN* VariableNameSize, CHAR16* VariableName,
                                                    EFI_GUID* VendorGuid);
