// The entry points of the SMI layer: the two SMI handlers, the operations of
// the write-policy protocol and the write check it adds to the check
// registry. Each reaches the instance once and hands the SMI layer the
// contexts its work uses.
#pragma once

#include "platform/SmmServices.h"
#include "varstore/smi/SmiEntryPoints.h"

// The variable SMI (NVRAM_MAILBOX_GUID). Always EFI_SUCCESS to the SMM core.
[[nodiscard]] EFI_STATUS EFIAPI VariableSmiHandler(EFI_HANDLE DispatchHandle, const VOID* Context, VOID* CommBuffer,
                                                   UINTN* CommBufferSize);

// The policy SMI (WRITE_POLICY_SMI_GUID).
[[nodiscard]] EFI_STATUS EFIAPI WritePolicySmiHandler(EFI_HANDLE DispatchHandle, const VOID* Context, VOID* CommBuffer,
                                                      UINTN* CommBufferSize);

// The five operations of the write-policy protocol (also reached over the SMI).
[[nodiscard]] EFI_STATUS EFIAPI DisableWritePolicy();
[[nodiscard]] EFI_STATUS EFIAPI IsWritePolicyEnabled(BOOLEAN* Enabled);
[[nodiscard]] EFI_STATUS EFIAPI RegisterWritePolicy(const VOID* Entry);
[[nodiscard]] EFI_STATUS EFIAPI DumpWritePolicies(UINT8* Buffer, UINT32* Size);
[[nodiscard]] EFI_STATUS EFIAPI LockWritePolicies();

// The write-check handler registered with the variable check registry.
[[nodiscard]] EFI_STATUS EFIAPI CheckWritePolicy(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                                 UINTN DataSize, const VOID* Data);

// Handed down in the SMI context (InitVarStoreModule).
extern const SmiEntryPoints SmiEntryPointTable;
