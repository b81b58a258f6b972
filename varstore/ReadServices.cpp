#include "varstore/ReadServices.h"

#include "varstore/VarStoreModule.h"
#include "varstore/store/VariableRead.h"

EFI_STATUS EFIAPI GetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                              VOID* Data)
{
    VarStoreModule& module = VarStore();
    return ReadVariable(module.Store, module.Startup.Phase, &module.Platform, VariableName, VendorGuid, Attributes,
                        DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid)
{
    VarStoreModule& module = VarStore();
    return FindNextVariableName(module.Store, module.Startup.Phase, VariableNameSize, VariableName, VendorGuid);
}
