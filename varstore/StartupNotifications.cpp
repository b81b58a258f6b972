#include "varstore/StartupNotifications.h"

#include "varstore/InstanceContexts.h"
#include "varstore/startup/DriverEntry.h"
#include "varstore/startup/StartupPhases.h"

EFI_STATUS EFIAPI ExitBootServicesNotify(const EFI_GUID* /*Protocol*/, VOID* /*Interface*/, EFI_HANDLE /*Handle*/)
{
    if (gVarStore != nullptr) {
        NoteExitBootServices(VarStore().Startup.Phase);
    }
    return EFI_SUCCESS;
}

VOID EFIAPI ExitBootServicesEvent(EFI_EVENT /*Event*/, VOID* /*Context*/)
{
    if (gVarStore != nullptr) {
        NoteExitBootServices(VarStore().Startup.Phase);
    }
}

EFI_STATUS EFIAPI SignatureServiceInstalled(const EFI_GUID* /*Protocol*/, VOID* Interface, EFI_HANDLE /*Handle*/)
{
    TakeSignatureService(VarStore().Auth, Interface);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadyToLockHandler(const EFI_GUID* /*Protocol*/, VOID* /*Interface*/, EFI_HANDLE /*Handle*/)
{
    DriverContexts driver = ContextsOf(VarStore());
    EnterSmmLockedPhase(driver);
    return EFI_SUCCESS;
}
