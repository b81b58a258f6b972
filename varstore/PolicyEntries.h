// The entry points of the policy layer: the check protocol's operations, the
// end-of-boot write check, the enforcement switch published to other SMM
// drivers, the board setting and password mailbox rows of the hook tables,
// and the setup browser's notifications. Each reaches the instance once and
// hands the policy layer the contexts its work uses.
#pragma once

#include "platform/BootServices.h"
#include "varstore/policy/PolicyRootTables.h"

// The check protocol (VARIABLE_CHECK_PROTOCOL_GUID).
[[nodiscard]] EFI_STATUS EFIAPI RegisterWriteCheckHandler(WriteCheckHandler Handler);
[[nodiscard]] EFI_STATUS EFIAPI SetVariableProperty(const CHAR16* Name, const EFI_GUID* VendorGuid,
                                                    const VariableProperty* Property);
[[nodiscard]] EFI_STATUS EFIAPI GetVariableProperty(const CHAR16* Name, const EFI_GUID* VendorGuid,
                                                    VariableProperty* Property);

// A write-check handler: the setup and board variables that are read-only
// once boot services have ended.
[[nodiscard]] EFI_STATUS EFIAPI EndOfBootWriteGuard(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                                    UINTN PayloadSize, const VOID* Payload);

// Published to other SMM drivers: FALSE suspends the mailbox's enforcement.
[[nodiscard]] EFI_STATUS EFIAPI SetMailboxEnforcement(BOOLEAN Enable);

// Rows of the read hooks.
[[nodiscard]] EFI_STATUS EFIAPI SetupOverrideReadHook(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes,
                                                      UINTN* DataSize, VOID* Data);
[[nodiscard]] EFI_STATUS EFIAPI BoardItemControlReadHook(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes,
                                                         UINTN* DataSize, VOID* Data);
[[nodiscard]] EFI_STATUS EFIAPI SavedBrowserSetupReadHook(CHAR16* VariableName, EFI_GUID* VendorGuid,
                                                          UINT32* Attributes, UINTN* DataSize, VOID* Data);

// Rows of the pre-write hooks: the password mailbox first, the "BootFlow"
// filter last.
[[nodiscard]] EFI_STATUS EFIAPI PasswordMailboxHook(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                                    UINTN DataSize, VOID* Data);
[[nodiscard]] EFI_STATUS EFIAPI BootFlowGuard(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                              UINTN DataSize, VOID* Data);

// Row of the post-write hooks; always EFI_SUCCESS.
[[nodiscard]] EFI_STATUS EFIAPI SetupOverrideWriteNotify(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                                         UINTN DataSize, VOID* Data, EFI_STATUS Status);

// The setup browser's protocol notifications: lock the mailbox, unlock it
// when no password is set, unlock it.
VOID EFIAPI SetupLockNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI SetupUnlockIfNoPasswordNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI SetupUnlockNotify(EFI_EVENT Event, VOID* Context);

// Handed down in the policy context (InitVarStoreModule).
extern const PolicyEntryPoints PolicyEntryPointTable;
extern const PolicyAuthCalls PolicyAuthCallTable;
