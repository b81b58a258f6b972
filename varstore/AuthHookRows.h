// The rows of SetVariableHooks that guard the Secure Boot variables: the
// setup options and the access variables, the key variables with their mode
// changes, and the published read-only variables. Each reads the instance
// once and hands the Secure Boot layer what it uses (auth/SecureBootMode.h).
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

[[nodiscard]] EFI_STATUS EFIAPI SecureBootOptionsGuard(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                                       UINTN DataSize, VOID* Data);
[[nodiscard]] EFI_STATUS EFIAPI KeyVariableWriter(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                                  UINTN DataSize, VOID* Data);
[[nodiscard]] EFI_STATUS EFIAPI ReadOnlyVariableGuard(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                                      UINTN DataSize, VOID* Data);
