// The read services over the StoreTable: GetVariable's and
// GetNextVariableName's work behind their runtime-service entry points, which
// the driver's root defines (varstore/ReadServices.h).
#pragma once

#include "platform/Platform.h"
#include "varstore/store/PhaseFlags.h"
#include "varstore/store/StoreTable.h"

struct StoreContext;

// GetVariable: the caller's arguments checked, the read hooks first, then the
// stores, as the operating system may see them in this phase.
[[nodiscard]] EFI_STATUS ReadVariable(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform,
                                      CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                      VOID* Data);

// GetNextVariableName: the caller's name checked, the enumeration hooks
// first, then the stores.
[[nodiscard]] EFI_STATUS FindNextVariableName(StoreContext& Store, const PhaseFlags& Phase, UINTN* VariableNameSize,
                                              CHAR16* VariableName, EFI_GUID* VendorGuid);

// GetVariable's read of the stores, without the read hooks. The driver's own
// reads pass HideFromRuntime false: a boot-service-only variable is hidden
// from the operating system, not from the firmware that owns it.
[[nodiscard]] EFI_STATUS ReadStoredVariable(StoreContext& Store, const PhaseFlags& Phase,
                                            const PlatformContext* Platform, const CHAR16* VariableName,
                                            const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                            VOID* Data, bool HideFromRuntime);

// Whether GetVariable's store read would hide this variable from its caller
// now (at runtime, with runtime access enforced: absent or boot-service only).
// A read hook serves nothing the stores themselves would not serve.
bool HiddenFromCaller(StoreContext& Store, const PhaseFlags& Phase, const CHAR16* VariableName,
                      const EFI_GUID* VendorGuid);

// Read hooks: offered every GetVariable first. EFI_UNSUPPORTED declines.
using GetVariableHook = EFI_STATUS(EFIAPI*)(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes,
                                            UINTN* DataSize, VOID* Data);
// Enumeration hooks: serve names of their own before the stores.
// EFI_NOT_FOUND means the hook has finished its names.
using GetNextVariableNameHook = EFI_STATUS(EFIAPI*)(UINTN* VariableNameSize, CHAR16* VariableName,
                                                    EFI_GUID* VendorGuid);

// Walks a NULL-terminated hook table; EFI_UNSUPPORTED when every hook declined.
[[nodiscard]] EFI_STATUS RunGetVariableHooks(const GetVariableHook* Hooks, CHAR16* VariableName, EFI_GUID* VendorGuid,
                                             UINT32* Attributes, UINTN* DataSize, VOID* Data);
[[nodiscard]] EFI_STATUS RunGetNextVariableNameHooks(const GetNextVariableNameHook* Hooks, UINTN* VariableNameSize,
                                                     CHAR16* VariableName, EFI_GUID* VendorGuid);

// The store loop of GetNextVariableName, starting at EnumStoreIndex.
[[nodiscard]] EFI_STATUS EnumerateStores(StoreTable& Stores, UINTN* VariableNameSize, CHAR16* VariableName,
                                         EFI_GUID* VendorGuid, bool RuntimeOnly);
