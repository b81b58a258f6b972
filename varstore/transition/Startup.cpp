// Transitional: the old forms of start-up's functions that code outside
// varstore/startup/ still calls. Each reaches the instance and calls the
// form that takes the contexts.
#include "platform/Guids.h"
#include "varstore/InstanceContexts.h"
#include "varstore/StartupNotifications.h"
#include "varstore/startup/DriverEntry.h"
#include "varstore/startup/ReadyToLock.h"
#include "varstore/startup/StartupPhases.h"
#include "varstore/startup/StoreBuild.h"

EFI_STATUS BuildStores()
{
    DriverContexts driver = ContextsOf(VarStore());
    return BuildStores(driver);
}

void ReleaseStartupResources()
{
    DriverContexts driver = ContextsOf(VarStore());
    ReleaseStartupResources(driver);
}

EFI_STATUS ImportPeiVariables()
{
    DriverContexts driver = ContextsOf(VarStore());
    return ImportPeiVariables(driver);
}

EFI_STATUS RegisterReadyToLockNotification()
{
    VOID* registration = nullptr;
    return VarStore().Platform.Smst->SmmRegisterProtocolNotify(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID,
                                                               ReadyToLockHandler, &registration);
}
