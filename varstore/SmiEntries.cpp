#include "varstore/SmiEntries.h"

#include "varstore/VarStoreModule.h"
#include "varstore/smi/VariableSmiHandler.h"
#include "varstore/smi/WritePolicySmi.h"

EFI_STATUS EFIAPI VariableSmiHandler(EFI_HANDLE, const VOID*, VOID* CommBuffer, UINTN* CommBufferSize)
{
    VarStoreModule& module = VarStore();
    return ServeVariableSmi(module.Store, module.Flash, module.Write, module.Policy, module.Smi, module.Startup.Phase,
                            module.Startup.Mirror, &module.Platform, module.Io, CommBuffer, CommBufferSize);
}

EFI_STATUS EFIAPI WritePolicySmiHandler(EFI_HANDLE, const VOID*, VOID* CommBuffer, UINTN* CommBufferSize)
{
    // Registered early in start-up: a start-up that gave up leaves the
    // handler behind without a driver instance, and it then serves nothing.
    if (gVarStore == nullptr) {
        return EFI_NOT_READY;
    }
    VarStoreModule& module = VarStore();
    return ServeWritePolicySmi(module.Smi, &module.Platform, CommBuffer, CommBufferSize);
}

EFI_STATUS EFIAPI DisableWritePolicy() { return RefuseWritePolicyDisable(VarStore().Smi); }

EFI_STATUS EFIAPI IsWritePolicyEnabled(BOOLEAN* Enabled) { return ReportWritePolicyEnabled(VarStore().Smi, Enabled); }

EFI_STATUS EFIAPI RegisterWritePolicy(const VOID* Entry)
{
    VarStoreModule& module = VarStore();
    return AddWritePolicy(module.Smi, &module.Platform, Entry);
}

EFI_STATUS EFIAPI DumpWritePolicies(UINT8* Buffer, UINT32* Size)
{
    return CopyWritePolicies(VarStore().Smi, Buffer, Size);
}

EFI_STATUS EFIAPI LockWritePolicies() { return CloseWritePolicies(VarStore().Smi); }

EFI_STATUS EFIAPI CheckWritePolicy(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                   const VOID*)
{
    VarStoreModule& module = VarStore();
    return JudgeWriteByPolicy(module.Store, module.Smi, module.Startup.Phase, &module.Platform, Name, VendorGuid,
                              Attributes, DataSize);
}

const SmiEntryPoints SmiEntryPointTable = {
    {WRITE_POLICY_PROTOCOL_REVISION, DisableWritePolicy, IsWritePolicyEnabled, RegisterWritePolicy, DumpWritePolicies,
     LockWritePolicies},
    CheckWritePolicy,
    WritePolicySmiHandler,
    VariableSmiHandler,
};
