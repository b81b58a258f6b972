#include "varstore/SecureBootNotifications.h"

#include "varstore/VarStoreModule.h"
#include "varstore/auth/SecureBootState.h"

EFI_STATUS EFIAPI EndPreBootPhase(const EFI_GUID* /*Protocol*/, VOID* /*Interface*/, EFI_HANDLE /*Handle*/)
{
    VarStoreModule& module = VarStore();
    LeavePreBootPhase(module.Store, module.Flash, module.Write, module.Auth, module.Startup.Phase, &module.Platform);
    return EFI_SUCCESS;
}
