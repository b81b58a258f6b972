// The policy layer's functions in the forms callers outside it still use:
// each reaches the instance and calls the form that takes contexts.
#include "varstore/VarStoreModule.h"
#include "varstore/policy/CheckRegistry.h"

EFI_STATUS InitCheckRegistry()
{
    VarStoreModule& module = VarStore();
    return InitCheckRegistry(module.Policy, &module.Platform);
}

void FreeCheckRegistry()
{
    VarStoreModule& module = VarStore();
    FreeCheckRegistry(module.Policy, &module.Platform);
}

VariableProperty* FindVariableProperty(const CHAR16* Name, const EFI_GUID* VendorGuid, bool AllowPattern)
{
    return FindVariableProperty(VarStore().Policy, Name, VendorGuid, AllowPattern);
}

EFI_STATUS LockVariableChecks() { return LockVariableChecks(VarStore().Policy); }

EFI_STATUS CheckVariableWrite(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN PayloadSize,
                              const VOID* Payload, UINT8 CallerKind)
{
    const VarStoreModule& module = VarStore();
    return CheckVariableWrite(module.Policy, &module.Platform, Name, VendorGuid, Attributes, PayloadSize, Payload,
                              CallerKind);
}
