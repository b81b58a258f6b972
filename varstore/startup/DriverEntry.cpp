// The image entry and driver entry of VarStoreSmm: the hand-over from the
// boot-time variable driver and the take-over of the four variable services.
#include "varstore/startup/DriverEntry.h"

#include "platform/Guids.h"
#include "platform/Memory.h"
#include "platform/Try.h"
#include "varstore/VarStoreModule.h"
#include "varstore/flash/StoreInterface.h"
#include "varstore/startup/StartupPhases.h"
#include "varstore/startup/StoreBuild.h"
#include "varstore/store/NameCache.h"
#include "varstore/store/StoreTable.h"
#include "varstore/store/VariableRead.h"
#include "varstore/write/SetVariable.h"
#include "varstore/write/StoreUpdate.h"

const NVRAM_VARIABLE_PROTOCOL NvramVariableProtocol = {GetVariable, GetNextVariableName, SetVariable,
                                                       QueryVariableInfo};
const NVRAM_RUNTIME_ACCESS_TABLE NvramRuntimeAccessTable = {RuntimeAccessSwitch};

namespace {

constexpr CHAR16 NVRAM_MAILBOX_NAME[] = u"NvramMailBox";

// What the hand-over record points at, checked to lie outside SMRAM: the
// boot-time driver is ordinary boot code, and an address inside SMRAM would
// let it read or overwrite the driver's own memory through the copies below.
struct HandOver {
    NvramStore BootNv;        // copies of the two descriptors, taken once
    NvramStore BootVolatile;
    UINT8* MirrorStatus;
    BOOT_READY_FUNCTION BootReady;
    BOOLEAN FlushNvImage;
};

bool Outside(const VOID* Address, UINT64 Size)
{
    return Address != nullptr &&
           RangeOutsideSmram(&VarStore().Platform, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Address), Size);
}

// Reads a boot-time descriptor once; its image must lie outside SMRAM.
bool CopyDescriptor(const UINT8* Context, UINTN Slot, NvramStore* Copy)
{
    const auto* descriptor = reinterpret_cast<const NvramStore*>(static_cast<UINTN>(Load64(Context + Slot)));
    if (!Outside(descriptor, sizeof(NvramStore))) {
        return false;
    }
    CopyMem(Copy, descriptor, sizeof(*Copy));
    return Copy->Size != 0 && Outside(Copy->Base, Copy->Size);
}

[[nodiscard]] EFI_STATUS DecodeMailbox(const UINT8* Mailbox, HandOver* Result)
{
    const auto* context = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Load64(Mailbox + MAILBOX_BOOT_CONTEXT)));
    if (!Outside(context, BOOT_CONTEXT_VOLATILE_DESCRIPTOR + sizeof(UINT64))) {
        return EFI_INVALID_PARAMETER;
    }
    Result->MirrorStatus = reinterpret_cast<UINT8*>(static_cast<UINTN>(Load64(Mailbox + MAILBOX_MIRROR_STATUS)));
    Result->BootReady = reinterpret_cast<BOOT_READY_FUNCTION>(static_cast<UINTN>(Load64(Mailbox + MAILBOX_BOOT_READY)));
    Result->FlushNvImage = Mailbox[MAILBOX_FLUSH_NV_IMAGE] != 0;
    if (!CopyDescriptor(context, BOOT_CONTEXT_NV_DESCRIPTOR, &Result->BootNv) ||
        !CopyDescriptor(context, BOOT_CONTEXT_VOLATILE_DESCRIPTOR, &Result->BootVolatile) ||
        !Outside(Result->MirrorStatus, 2) || !Outside(reinterpret_cast<const VOID*>(Result->BootReady), 1)) {
        return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
}

// Copies a boot-time image over an SMRAM store of the same size and rescans it.
[[nodiscard]] EFI_STATUS TakeOverImage(const NvramStore* Boot, NvramStore* Store)
{
    if (Boot->Size != Store->Size) {
        return EFI_INVALID_PARAMETER;
    }
    CopyMem(Store->Base, Boot->Base, Store->Size);
    ResetStore(Store);
    ScanStore(Store);
    VerifyStoreRecords(Store); // the copy in SMRAM, not the boot-time image
    return EFI_SUCCESS;
}

// Commits the boot-time driver's non-volatile image onto the main store. The
// image must be as large as the main store, or the commit would run past the
// SMRAM image and into the other flash copy; it has the main store's layout,
// and what it holds is taken from a walk of the image itself, never from the
// pointers of the peer's descriptor.
void FlushBootImage(const NvramStore& Boot, NvramStore* Main)
{
    if (Boot.Size != Main->Size) {
        ReportNvramError(&VarStore().Platform, NVRAM_ERROR_HANDOVER_REFUSED, NVRAM_DETAIL_COPY_BOOT_IMAGE,
                         NVRAM_DETAIL_SIZE_MISMATCH, 0, 0);
        return;
    }
    NvramStore image{};
    image.Base = Boot.Base;
    image.Size = Main->Size;
    image.HeaderSize = Main->HeaderSize;
    image.Flags = Main->Flags;
    image.Interface = &MemoryStoreInterface;
    ResetStore(&image);
    ScanStore(&image);
    // A failed flush keeps the store as flash holds it; start-up goes on and
    // the boot-time image is replaced by that store.
    (void)CommitStoreImage(Main, &image);
}

// In SMM the SMM copy of the runtime services is the one to take over
// (without it the boot-time table stands in), and status codes go to the SMM
// status-code protocol.
void SelectSmmRuntimeServices(PlatformContext& platform)
{
    VarStoreModule& module = VarStore();
    module.Startup.SmmRuntimeServices = platform.BootRuntimeServices;
    EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst;
    if (!platform.InSmm || smst == nullptr) {
        return;
    }
    auto* smmRuntime = static_cast<EFI_RUNTIME_SERVICES*>(GetSmmConfigurationTable(smst, &SMM_RUNTIME_SERVICES_TABLE_GUID));
    if (smmRuntime != nullptr) {
        module.Startup.SmmRuntimeServices = smmRuntime;
    }
    // From now on status codes go to the SMM status-code protocol.
    VOID* statusCode = nullptr;
    if (!EFI_ERROR(smst->SmmLocateProtocol(&EFI_SMM_STATUS_CODE_PROTOCOL_GUID, nullptr, &statusCode))) {
        platform.SmmStatusCode = static_cast<EFI_SMM_STATUS_CODE_PROTOCOL*>(statusCode);
    }
}

} // namespace

EFI_STATUS EFIAPI RuntimeAccessSwitch(BOOLEAN Allow)
{
    VarStore().Startup.Phase.EnforceRuntimeAccess = Allow ? FALSE : TRUE;
    return EFI_SUCCESS;
}

EFI_STATUS VarStoreDriverEntry(BOOLEAN* HandlersRegistered)
{
    *HandlersRegistered = FALSE;
    VarStoreModule& module = VarStore();
    PlatformContext& platform = module.Platform;

    // 1-3. SMM runtime services, status codes, flash window; the tables and
    // the SMM system table were kept by the library constructors.
    SelectSmmRuntimeServices(platform);
    module.Startup.Window.Base = 0;
    module.Startup.Window.Length = FLASH_WINDOW_NOT_QUERIED;

    // 4. The hand-over record, through the boot-time driver's GetVariable.
    CHAR16 mailboxName[sizeof(NVRAM_MAILBOX_NAME) / sizeof(CHAR16)];
    CopyMem(mailboxName, NVRAM_MAILBOX_NAME, sizeof(mailboxName));
    EFI_GUID mailboxGuid = NVRAM_MAILBOX_GUID;
    UINT8 mailbox[NVRAM_MAILBOX_SIZE] = {};
    UINTN mailboxSize = sizeof(mailbox);
    UINT32 attributes = 0;
    if (platform.BootRuntimeServices == nullptr || platform.BootRuntimeServices->GetVariable == nullptr) {
        return EFI_NOT_FOUND;
    }
    EFI_TRY(platform.BootRuntimeServices->GetVariable(mailboxName, &mailboxGuid, &attributes, &mailboxSize, mailbox));
    // A short record would leave addresses at zero.
    if (mailboxSize != NVRAM_MAILBOX_SIZE) {
        return EFI_INVALID_PARAMETER;
    }
    HandOver handOver{};
    EFI_TRY(DecodeMailbox(mailbox, &handOver));

    // 5. The SMRAM stores.
    EFI_TRY(BuildStores());
    StoreTable& stores = module.Store.Stores;

    // 6. Changes the boot-time driver has not yet written reach flash now.
    if (handOver.FlushNvImage) {
        FlushBootImage(handOver.BootNv, stores.MainNvStore);
    }

    // 7. Where successful writes are mirrored to from now on.
    TakeMirrorRecords(&handOver.BootNv, &handOver.BootVolatile, handOver.MirrorStatus);

    // 8-9. The volatile image, and in memory-only mode the main image as well.
    EFI_TRY(TakeOverImage(&handOver.BootVolatile, stores.VolatileStore));
    bool memoryOnly = (stores.NvramModeFlags & NVRAM_MODE_MEMORY_ONLY) != 0;
    if (memoryOnly) {
        EFI_TRY(TakeOverImage(&handOver.BootNv, stores.MainNvStore));
    }

    // 10. The defaults entries (of a new main image), the cache and the
    // usage figures follow the new images; one rebuild serves both.
    AfterStoreChange(memoryOnly ? stores.MainNvStore : stores.VolatileStore, StoreChange::WholeImage);
    RecountStoreUsage(stores.MainNvStore);
    RecountStoreUsage(stores.VolatileStore);

    // 11. The hand-over record has served its purpose. It may not exist
    // (EFI_NOT_FOUND); a record left behind is replaced at the next boot.
    (void)SetVariableWithHooks(mailboxName, &mailboxGuid, 0, 0, nullptr);

    // 12-14. Registrations and protocols, the pre-memory variables, the final mirror.
    *HandlersRegistered = TRUE;
    EFI_TRY(LateInitialisation());
    // Without pre-memory variables (EFI_NOT_FOUND) or with some refused, the
    // driver serves what it has.
    (void)ImportPeiVariables();
    MirrorStoreImages(MIRROR_NV_IMAGE | MIRROR_VOLATILE_IMAGE);

    // 15. The boot-time driver switches its runtime half over to the SMI.
    EFI_TRY(handOver.BootReady());

    // 16. SMM callers of the runtime services reach this driver from now on.
    EFI_RUNTIME_SERVICES* runtime = module.Startup.SmmRuntimeServices;
    if (runtime != nullptr) {
        runtime->GetVariable = GetVariable;
        runtime->GetNextVariableName = GetNextVariableName;
        runtime->SetVariable = SetVariable;
        runtime->QueryVariableInfo = QueryVariableInfo;
    }

    // 17-18. The variable protocol and the runtime-access switch.
    EFI_HANDLE handle = nullptr;
    // A failed install leaves the protocol unpublished; the runtime-access
    // table below is still installed and its status is returned.
    (void)platform.Smst->SmmInstallProtocolInterface(&handle, &NVRAM_MAILBOX_GUID, EFI_NATIVE_INTERFACE,
                                                     const_cast<NVRAM_VARIABLE_PROTOCOL*>(&NvramVariableProtocol));
    return platform.Smst->SmmInstallConfigurationTable(platform.Smst, &NVRAM_RUNTIME_ACCESS_TABLE_GUID,
                                                       const_cast<NVRAM_RUNTIME_ACCESS_TABLE*>(&NvramRuntimeAccessTable),
                                                       sizeof(NvramRuntimeAccessTable));
}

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

    EFI_STATUS status = RunLibraryConstructors(ImageHandle, SystemTable, core);
    BOOLEAN handlersRegistered = FALSE;
    if (!EFI_ERROR(status)) {
        status = VarStoreDriverEntry(&handlersRegistered);
    }
    // Once late initialisation has begun, SMI handlers and protocols that use
    // the instance may be registered, and there is no way to withdraw them:
    // the instance and its memory then stay, the services are simply not
    // taken over. Before that, an early exit gives back what start-up took.
    if (EFI_ERROR(status) && !handlersRegistered) {
        ReleaseStartupResources();
        gVarStore = nullptr;
        (void)smst->SmmFreePool(instance); // our own block; a refusal leaves nothing to undo
    }
    return status;
}
