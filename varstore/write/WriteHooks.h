// The hooks the write path runs: constant, NULL-terminated tables walked in
// order, where a hook answering EFI_UNSUPPORTED declines and any other answer
// ends the walk. The tables themselves belong to the components above this
// layer; the driver's root defines them and hands them down here.
#pragma once

#include "varstore/write/StoreUpdate.h"

// Before a write, after its arguments passed: a row that answers anything but
// EFI_UNSUPPORTED has taken the write over.
using SetVariableHook = EFI_STATUS(EFIAPI*)(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                            UINTN DataSize, VOID* Data);
// After every write attempt, with its status; the answers change nothing.
using SetVariableDoneHook = EFI_STATUS(EFIAPI*)(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                                UINTN DataSize, VOID* Data, EFI_STATUS Status);

struct WriteHookTables {
    const SetVariableHook* SetVariable;
    const SetVariableDoneHook* SetVariableDone;
    const KeepFilter* ReclaimKeep;          // what a reclaim keeps under a locked mailbox
    const KeepFilter* SecondPassKeep;       // what the second pass of a rebuild keeps
    const KeepFilter* RecoveryKeep;         // what survives a merge after flash changed underneath
    const PreservationHook* Preservation;
    const PreservationHook* ReclaimPreservation;
};
