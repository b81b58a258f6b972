#include "sleepprep/SleepPrepEntry.h"

#include "platform/Guids.h"
#include "platform/Memory.h"
#include "platform/SmmSxDispatch.h"
#include "sleepprep/SleepHandlers.h"
#include "sleepprep/SleepPrepModule.h"

namespace {

// Registers one Sx-entry handler; the dispatch handle is not kept, since the
// driver never unregisters.
void RegisterSxEntry(EFI_SMM_SX_DISPATCH2_PROTOCOL* Dispatch, EFI_SMM_HANDLER_ENTRY_POINT2 Handler, EFI_SLEEP_TYPE Type)
{
    EFI_SMM_SX_REGISTER_CONTEXT context = {Type, SxEntry};
    EFI_HANDLE handle = nullptr;
    (void)Dispatch->Register(Dispatch, Handler, &context, &handle);
}

[[nodiscard]] EFI_STATUS ReadImage(EFI_RUNTIME_SERVICES* Runtime, const CHAR16* Name, const EFI_GUID& Guid,
                                   UINT8* Image, UINTN Size)
{
    UINTN size = Size;
    EFI_GUID guid = Guid;
    return Runtime->GetVariable(const_cast<CHAR16*>(Name), &guid, nullptr, &size, Image);
}

} // namespace

void ReadSetupVariables()
{
    SleepPrepModule& module = SleepPrep();
    EFI_RUNTIME_SERVICES* runtime = module.RuntimeTable;

    module.SetupValid = !EFI_ERROR(ReadImage(runtime, u"Setup", SETUP_VARIABLE_GUID, module.SetupImage,
                                             SETUP_IMAGE_SIZE));
    (void)ReadImage(runtime, u"PchSetup", PCH_SETUP_VARIABLE_GUID, module.PchSetupImage, PCH_SETUP_IMAGE_SIZE);
    module.LedSetupValid = !EFI_ERROR(ReadImage(runtime, u"SetupLedData", SETUP_VARIABLE_GUID, module.LedSetupImage,
                                                LED_SETUP_IMAGE_SIZE));
    // A failed read may have left part of the data behind; the handlers never
    // look at an invalid image, and it holds zeros, not a partial copy.
    if (!module.SetupValid) {
        ZeroMem(module.SetupImage, SETUP_IMAGE_SIZE);
        ReportStatusCode(&module.Platform, SLEEP_PREP_SETUP_ERROR_TYPE, SLEEP_PREP_ERROR_SETUP_UNREADABLE);
    }
    if (!module.LedSetupValid) {
        ZeroMem(module.LedSetupImage, LED_SETUP_IMAGE_SIZE);
        ReportStatusCode(&module.Platform, SLEEP_PREP_SETUP_ERROR_TYPE, SLEEP_PREP_ERROR_LED_SETUP_UNREADABLE);
    }
}

EFI_STATUS EFIAPI SleepPrepEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable)
{
    if (SystemTable == nullptr || SystemTable->BootServices == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // 1. The system table, boot services and the provisional runtime table.
    EFI_BOOT_SERVICES* boot = SystemTable->BootServices;
    EFI_RUNTIME_SERVICES* runtime = SystemTable->RuntimeServices;

    // 2-4. SMM Base2, in SMM or not, the SMM system table.
    EFI_SMM_BASE2_PROTOCOL* base2 = nullptr;
    EFI_STATUS status = boot->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&base2));
    if (EFI_ERROR(status)) {
        return status;
    }
    if (base2 == nullptr) {
        return EFI_NOT_FOUND;
    }
    BOOLEAN inSmm = FALSE;
    base2->InSmm(base2, &inSmm);
    if (!inSmm) {
        return EFI_SUCCESS;
    }
    EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
    status = base2->GetSmstLocation(base2, &smst);
    if (EFI_ERROR(status)) {
        return status;
    }
    if (smst == nullptr) {
        return EFI_NOT_FOUND;
    }

    // The instance lives in SMRAM for the life of the boot.
    VOID* instance = nullptr;
    status = smst->SmmAllocatePool(EfiRuntimeServicesData, sizeof(SleepPrepModule), &instance);
    if (EFI_ERROR(status)) {
        return status;
    }
    auto* module = static_cast<SleepPrepModule*>(instance);
    ZeroMem(module, sizeof(*module));
    module->Platform.ImageHandle = ImageHandle;
    module->Platform.SystemTable = SystemTable;
    module->Platform.BootServices = boot;
    module->Platform.BootRuntimeServices = runtime;
    module->Platform.Smst = smst;
    module->Platform.InSmm = TRUE;
    VOID* interface = nullptr;
    if (!EFI_ERROR(smst->SmmLocateProtocol(&EFI_SMM_STATUS_CODE_PROTOCOL_GUID, nullptr, &interface))) {
        module->Platform.SmmStatusCode = static_cast<EFI_SMM_STATUS_CODE_PROTOCOL*>(interface);
    }
    interface = nullptr;
    if (!EFI_ERROR(smst->SmmLocateProtocol(&BOARD_IO_PROTOCOL_GUID, nullptr, &interface))) {
        module->Io = static_cast<const BOARD_IO*>(interface);
    }

    // 5. The SMM runtime-services table, when the SMM core publishes one.
    module->RuntimeTable = runtime;
    if (VOID* table = GetSmmConfigurationTable(smst, &SMM_RUNTIME_SERVICES_TABLE_GUID)) {
        module->RuntimeTable = static_cast<EFI_RUNTIME_SERVICES*>(table);
    }
    gSleepPrep = module;

    // 6. The three sleep-state entries. A failed registration does not stop
    // the others.
    interface = nullptr;
    if (!EFI_ERROR(smst->SmmLocateProtocol(&EFI_SMM_SX_DISPATCH2_PROTOCOL_GUID, nullptr, &interface)) &&
        interface != nullptr) {
        auto* sx = static_cast<EFI_SMM_SX_DISPATCH2_PROTOCOL*>(interface);
        RegisterSxEntry(sx, S3EntryHandler, SxS3);
        RegisterSxEntry(sx, S4EntryHandler, SxS4);
        RegisterSxEntry(sx, S5EntryHandler, SxS5);
    }

    // 7. The power button.
    interface = nullptr;
    if (!EFI_ERROR(smst->SmmLocateProtocol(&EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL_GUID, nullptr, &interface)) &&
        interface != nullptr) {
        auto* button = static_cast<EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL*>(interface);
        EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT context = {EfiPowerButtonEntry};
        EFI_HANDLE handle = nullptr;
        (void)button->Register(button, PowerButtonHandler, &context, &handle);
    }

    // 8. The setup images. The handlers cannot run before this entry returns.
    ReadSetupVariables();
    return EFI_SUCCESS;
}
