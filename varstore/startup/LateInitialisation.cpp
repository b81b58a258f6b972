// The last registrations of start-up: everything through which other code
// reaches the stores once they are built.
#include "platform/Guids.h"
#include "platform/Memory.h"
#include "platform/Try.h"
#include "platform/VariableAttributes.h"
#include "varstore/auth/SecureBootState.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/smi/VariableSmiHandler.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/startup/DriverContexts.h"
#include "varstore/startup/StartupEntryPoints.h"
#include "varstore/startup/StartupPhases.h"
#include "varstore/startup/UnreadableAuthRecords.h"
#include "varstore/write/MemoryOverwriteRequest.h"
#include "varstore/write/SetVariable.h"

void TakeSignatureService(AuthContext& Auth, VOID* Interface)
{
    if (Auth.SignatureService == nullptr && Interface != nullptr) {
        Auth.SignatureService = static_cast<const SIGNATURE_SERVICE_PROTOCOL*>(Interface);
    }
}

EFI_STATUS LateInitialisation(DriverContexts& Driver, const StartupEntryPoints& Entries)
{
    EFI_SMM_SYSTEM_TABLE2* smst = Driver.Platform.Smst;

    InitMemoryOverwriteState(Driver.Write.MemoryOverwrite);

    ReportUnreadableAuthRecords(Driver.Flash, Driver.Auth, &Driver.Platform, Driver.Store.Stores.MainNvStore);
    if (!EFI_ERROR(LoadSecureBootState(Driver.Store, Driver.Flash, Driver.Write, Driver.Auth, Driver.Startup.Phase,
                                       &Driver.Platform))) {
        // The signature service checks every authenticated write; until it
        // is there, they are all refused. Its driver may come after this one.
        VOID* service = nullptr;
        VOID* registration = nullptr;
        if (!EFI_ERROR(smst->SmmLocateProtocol(&SIGNATURE_SERVICE_PROTOCOL_GUID, nullptr, &service)) &&
            service != nullptr) {
            Driver.Auth.SignatureService = static_cast<const SIGNATURE_SERVICE_PROTOCOL*>(service);
        } else {
            // Without the notification the service is never found and
            // authenticated writes stay refused: start-up goes on either way.
            (void)smst->SmmRegisterProtocolNotify(&SIGNATURE_SERVICE_PROTOCOL_GUID,
                                                  Entries.SignatureServiceInstalled, &registration);
        }
        // Without it the pre-boot phase never ends; nothing better to do at start-up.
        (void)smst->SmmRegisterProtocolNotify(&READY_TO_BOOT_PROTOCOL_GUID, Entries.ReadyToBoot, &registration);
    }

    CHAR16 hwErrName[sizeof(HW_ERR_REC_SUPPORT_NAME) / sizeof(CHAR16)];
    CopyMem(hwErrName, HW_ERR_REC_SUPPORT_NAME, sizeof(hwErrName));
    EFI_GUID global = EFI_GLOBAL_VARIABLE;
    UINT16 supported = 1;
    constexpr UINT32 attributes =
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    // A store too full for it leaves the OS without the hint, nothing more.
    (void)SetVariableWithHooks(Driver.Store, Driver.Flash, Driver.Write, Driver.Startup.Phase, &Driver.Platform,
                               Driver.Io, hwErrName, &global, attributes, sizeof(supported), &supported);

    // Nobody may change these two after start-up; once the SMM is locked the
    // policy table no longer takes locks. A lock that cannot be registered
    // (no pool) leaves the variable writable; start-up does not stop for it.
    if (!Driver.Startup.Phase.SmmLocked) {
        (void)LockVariableNow(Driver.Store, Driver.Smi, Driver.Startup.Phase, &Driver.Platform, HW_ERR_REC_SUPPORT_NAME,
                              &EFI_GLOBAL_VARIABLE);
    }
    if (!Driver.Startup.Phase.SmmLocked) {
        (void)LockVariableNow(Driver.Store, Driver.Smi, Driver.Startup.Phase, &Driver.Platform, PEI_VARIABLE_LIST_NAME,
                              &PEI_VARIABLE_NAMESPACE_GUID);
    }

    EFI_TRY(InstallVariableSmiHandler(Driver.Smi, &Driver.Platform));
    // A failed registration leaves the driver in its pre-lock phase; start-up
    // still completes so that variables are served.
    VOID* readyToLock = nullptr;
    (void)smst->SmmRegisterProtocolNotify(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, Entries.ReadyToLock, &readyToLock);

    EFI_HANDLE handle = nullptr;
    // A protocol that fails to install stays unpublished; its users find
    // it missing, and start-up goes on so that variables are served.
    (void)smst->SmmInstallProtocolInterface(
        &handle, &TRUSTED_SMM_VARIABLE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
        const_cast<TRUSTED_SMM_VARIABLE_PROTOCOL*>(Entries.TrustedVariableProtocol));
    (void)smst->SmmInstallProtocolInterface(&handle, &NVRAM_IMAGE_UPDATE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                            const_cast<NVRAM_IMAGE_UPDATE_PROTOCOL*>(Entries.ImageUpdateProtocol));
    (void)smst->SmmInstallProtocolInterface(&handle, &VARIABLE_CHECK_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                            &Driver.Policy.CheckRegistry.Interface);
    return smst->SmmInstallProtocolInterface(&handle, &WRITE_POLICY_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             &Driver.Smi.WritePolicy.Interface);
}
