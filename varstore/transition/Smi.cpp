// The SMI layer's functions in the forms callers outside it still use: each
// reaches the instance and calls the form that takes contexts.
#include "varstore/VarStoreModule.h"
#include "varstore/smi/VariableSmiHandler.h"
#include "varstore/smi/WritePolicy.h"

EFI_STATUS InstallVariableSmiHandler()
{
    const VarStoreModule& module = VarStore();
    return InstallVariableSmiHandler(module.Smi, &module.Platform);
}

EFI_STATUS InitWritePolicyService()
{
    VarStoreModule& module = VarStore();
    return InitWritePolicyService(module.Policy, module.Smi, &module.Platform);
}

void FreeWritePolicyService()
{
    VarStoreModule& module = VarStore();
    FreeWritePolicyService(module.Smi, &module.Platform);
}

EFI_STATUS LockVariableNow(const CHAR16* Name, const EFI_GUID* VendorGuid)
{
    VarStoreModule& module = VarStore();
    return LockVariableNow(module.Store, module.Smi, module.Startup.Phase, &module.Platform, Name, VendorGuid);
}

const UINT8* FindWritePolicy(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT8* Score)
{
    return FindWritePolicy(VarStore().Smi, Name, VendorGuid, Score);
}
