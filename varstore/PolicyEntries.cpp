#include "varstore/PolicyEntries.h"

#include "platform/VariableAttributes.h"
#include "varstore/VarStoreModule.h"
#include "varstore/auth/KeyVerification.h"
#include "varstore/auth/SecureVariableClass.h"
#include "varstore/policy/BoardSettingHooks.h"

namespace {

// The lock mailbox's question to the authenticated-variable layer.
bool SignerIsChecked(const CHAR16* VariableName, const EFI_GUID* VendorGuid)
{
    return IsSecureBootKeyClass(ClassifySecureVariable(VariableName, VendorGuid)) ||
           IsStoredAuthenticated(VarStore().Store, VariableName, VendorGuid,
                                 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS);
}

} // namespace

EFI_STATUS EFIAPI RegisterWriteCheckHandler(WriteCheckHandler Handler)
{
    VarStoreModule& module = VarStore();
    return AddWriteCheckHandler(module.Policy, &module.Platform, Handler);
}

EFI_STATUS EFIAPI SetVariableProperty(const CHAR16* Name, const EFI_GUID* VendorGuid, const VariableProperty* Property)
{
    VarStoreModule& module = VarStore();
    return RecordVariableProperty(module.Policy, &module.Platform, Name, VendorGuid, Property);
}

EFI_STATUS EFIAPI GetVariableProperty(const CHAR16* Name, const EFI_GUID* VendorGuid, VariableProperty* Property)
{
    return ReadVariableProperty(VarStore().Policy, Name, VendorGuid, Property);
}

EFI_STATUS EFIAPI EndOfBootWriteGuard(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32, UINTN, const VOID*)
{
    const VarStoreModule& module = VarStore();
    return RefuseAfterEndOfBoot(module.Startup.Phase, &module.Platform, Name, VendorGuid);
}

EFI_STATUS EFIAPI SetMailboxEnforcement(BOOLEAN Enable)
{
    SwitchMailboxEnforcement(VarStore().Policy, Enable);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetupOverrideReadHook(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                        VOID* Data)
{
    VarStoreModule& module = VarStore();
    return ReadWithSetupOverrides(module.Store, module.Startup.Phase, &module.Platform, VariableName, VendorGuid,
                                  Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI BoardItemControlReadHook(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32*, UINTN* DataSize,
                                           VOID* Data)
{
    VarStoreModule& module = VarStore();
    return ReadBoardItemControl(module.Store, module.Startup.Phase, &module.Platform, VariableName, VendorGuid,
                                DataSize, Data);
}

EFI_STATUS EFIAPI SavedBrowserSetupReadHook(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes,
                                            UINTN* DataSize, VOID* Data)
{
    VarStoreModule& module = VarStore();
    return ReadSavedBrowserSetup(module.Store, module.Startup.Phase, &module.Platform, VariableName, VendorGuid,
                                 Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI PasswordMailboxHook(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                      VOID* Data)
{
    VarStoreModule& module = VarStore();
    return ServePasswordMailbox(module.Store, module.Flash, module.Write, module.Policy, module.Startup.Phase,
                                module.Startup.Mirror, &module.Platform, module.Io, VariableName, VendorGuid,
                                Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI BootFlowGuard(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32, UINTN DataSize, VOID* Data)
{
    VarStoreModule& module = VarStore();
    return FilterBootFlowWrite(module.Store, module.Startup.Phase, &module.Platform, VariableName, VendorGuid, DataSize,
                               Data);
}

EFI_STATUS EFIAPI SetupOverrideWriteNotify(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32, UINTN DataSize,
                                           VOID* Data, EFI_STATUS Status)
{
    NotifySetupOverrides(&VarStore().Platform, VariableName, VendorGuid, DataSize, Data, Status);
    return EFI_SUCCESS;
}

VOID EFIAPI SetupLockNotify(EFI_EVENT, VOID*)
{
    VarStoreModule& module = VarStore();
    (void)LockMailbox(module.Store, module.Flash, module.Write, module.Policy, module.Startup.Phase,
                      module.Startup.Mirror, &module.Platform, module.Io);
}

VOID EFIAPI SetupUnlockIfNoPasswordNotify(EFI_EVENT, VOID*)
{
    VarStoreModule& module = VarStore();
    UnlockIfNoPassword(module.Store, module.Flash, module.Write, module.Policy, module.Startup.Phase,
                       module.Startup.Mirror, &module.Platform, module.Io);
}

VOID EFIAPI SetupUnlockNotify(EFI_EVENT, VOID*)
{
    VarStoreModule& module = VarStore();
    UnlockMailboxForSetup(module.Store, module.Flash, module.Write, module.Policy, module.Startup.Phase,
                          module.Startup.Mirror, &module.Platform, module.Io);
}

const PolicyEntryPoints PolicyEntryPointTable = {
    {RegisterWriteCheckHandler, SetVariableProperty, GetVariableProperty, 1},
    EndOfBootWriteGuard,
    SetMailboxEnforcement,
    SetupLockNotify,
    SetupUnlockIfNoPasswordNotify,
    SetupUnlockNotify,
};

const PolicyAuthCalls PolicyAuthCallTable = {SignerIsChecked};
