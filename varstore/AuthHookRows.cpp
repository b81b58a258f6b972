#include "varstore/AuthHookRows.h"

#include "varstore/VarStoreModule.h"
#include "varstore/auth/SecureBootMode.h"
#include "varstore/write/WriteCaller.h"

EFI_STATUS EFIAPI SecureBootOptionsGuard(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32, UINTN DataSize, VOID*)
{
    VarStoreModule& module = VarStore();
    UINT8 caller = WriteCallerKind(module.Startup.Phase, module.Policy.CheckRegistry.Interface.CallerCheck);
    return GuardSecureBootOptions(module.Store, module.Auth, module.Startup.Phase, &module.Platform, module.Io, caller,
                                  VariableName, VendorGuid, DataSize);
}

EFI_STATUS EFIAPI KeyVariableWriter(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                    VOID* Data)
{
    VarStoreModule& module = VarStore();
    return WriteKeyVariable(module.Store, module.Flash, module.Write, module.Auth, module.Startup.Phase,
                            &module.Platform, VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI ReadOnlyVariableGuard(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32, UINTN, VOID*)
{
    VarStoreModule& module = VarStore();
    return GuardReadOnlyVariable(module.Store, module.Auth, &module.Platform, VariableName, VendorGuid);
}
