// The constant, NULL-terminated hook tables that the read and write paths
// walk in order. A hook answering EFI_UNSUPPORTED declines; any other answer
// ends the walk.
#pragma once

#include "varstore/store/VariableRead.h"
#include "varstore/write/StoreUpdate.h"

// Before a write, after its arguments passed: a row that answers anything but
// EFI_UNSUPPORTED has taken the write over.
using SetVariableHook = EFI_STATUS(EFIAPI*)(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                            UINTN DataSize, VOID* Data);
// After every write attempt, with its status; the answers change nothing.
using SetVariableDoneHook = EFI_STATUS(EFIAPI*)(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                                UINTN DataSize, VOID* Data, EFI_STATUS Status);

extern const GetVariableHook GetVariableHooks[];
extern const GetNextVariableNameHook GetNextVariableNameHooks[];
extern const SetVariableHook SetVariableHooks[];
extern const SetVariableDoneHook SetVariableDoneHooks[];
extern const KeepFilter ReclaimKeepFilters[];
extern const KeepFilter SecondPassKeepFilters[];
extern const KeepFilter RecoveryKeepFilters[];
extern const PreservationHook PreservationHooks[];
extern const PreservationHook ReclaimPreservationHooks[];
