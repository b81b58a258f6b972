#include "varstore/WriteServices.h"

#include "varstore/VarStoreModule.h"
#include "varstore/write/SetVariable.h"

EFI_STATUS EFIAPI SetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize, VOID* Data)
{
    VarStoreModule& module = VarStore();
    return WriteVariableFromCaller(module.Store, module.Flash, module.Write, module.Startup.Phase,
                                   module.Startup.Mirror, &module.Platform, module.Io, VariableName, VendorGuid,
                                   Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SmmSetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                 VOID* Data)
{
    VarStoreModule& module = VarStore();
    UINT8& callerCheck = module.Policy.CheckRegistry.Interface.CallerCheck;
    callerCheck = 0;
    EFI_STATUS status =
        WriteVariableFromCaller(module.Store, module.Flash, module.Write, module.Startup.Phase, module.Startup.Mirror,
                                &module.Platform, module.Io, VariableName, VendorGuid, Attributes, DataSize, Data);
    callerCheck = 1;
    return status;
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                    UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize)
{
    VarStoreModule& module = VarStore();
    return QueryStorageSpace(module.Store, module.Flash, module.Write, &module.Platform, Attributes,
                             MaximumVariableStorageSize, RemainingVariableStorageSize, MaximumVariableSize);
}
