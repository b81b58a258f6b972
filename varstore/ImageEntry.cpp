#include "varstore/ImageEntry.h"

#include "platform/Try.h"
#include "varstore/InstanceContexts.h"
#include "varstore/SecureBootNotifications.h"
#include "varstore/ServiceTables.h"
#include "varstore/StartupNotifications.h"
#include "varstore/startup/DriverEntry.h"
#include "varstore/startup/StartupEntryPoints.h"

namespace {

const StartupEntryPoints StartupEntries = {
    &NvramVariableProtocol,
    &NvramRuntimeAccessTable,
    &TrustedSmmVariableProtocol,
    &NvramImageUpdateProtocol,
    ExitBootServicesNotify,
    ExitBootServicesEvent,
    SignatureServiceInstalled,
    EndPreBootPhase,
    ReadyToLockHandler,
};

} // namespace

EFI_STATUS EFIAPI VarStoreSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable)
{
    if (SystemTable == nullptr || SystemTable->BootServices == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // The instance lives in SMM pool, so the SMM system table comes first.
    SmmCore core{};
    EFI_TRY(LocateSmmCore(SystemTable->BootServices, &core));
    EFI_SMM_SYSTEM_TABLE2* smst = core.Smst;
    VOID* instance = nullptr;
    EFI_TRY(smst->SmmAllocatePool(EfiRuntimeServicesData, sizeof(VarStoreModule), &instance));
    auto* module = static_cast<VarStoreModule*>(instance);
    InitVarStoreModule(module);
    gVarStore = module;

    DriverContexts driver = ContextsOf(*module);
    EFI_STATUS status = RunLibraryConstructors(driver, StartupEntries, ImageHandle, SystemTable, core);
    BOOLEAN handlersRegistered = FALSE;
    if (!EFI_ERROR(status)) {
        status = VarStoreDriverEntry(driver, StartupEntries, &handlersRegistered);
    }
    // Once late initialisation has begun, SMI handlers and protocols that use
    // the instance may be registered, and there is no way to withdraw them:
    // the instance and its memory then stay, the services are simply not
    // taken over. Before that, an early exit gives back what start-up took.
    if (EFI_ERROR(status) && !handlersRegistered) {
        ReleaseStartupResources(driver);
        gVarStore = nullptr;
        (void)smst->SmmFreePool(instance); // our own block; a refusal leaves nothing to undo
    }
    return status;
}
