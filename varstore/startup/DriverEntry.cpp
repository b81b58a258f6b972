// The driver entry of VarStoreSmm: the hand-over from the boot-time variable
// driver and the take-over of the four variable services.
#include "varstore/startup/DriverEntry.h"

#include "platform/Guids.h"
#include "platform/Memory.h"
#include "platform/Try.h"
#include "varstore/startup/DriverContexts.h"
#include "varstore/startup/StartupEntryPoints.h"
#include "varstore/startup/StartupPhases.h"
#include "varstore/startup/StoreBuild.h"
#include "varstore/store/NameCache.h"
#include "varstore/store/StoreTable.h"
#include "varstore/write/SetVariable.h"
#include "varstore/write/StoreUpdate.h"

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

bool Outside(const PlatformContext* Platform, const VOID* Address, UINT64 Size)
{
    return Address != nullptr &&
           RangeOutsideSmram(Platform, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Address), Size);
}

// Reads a boot-time descriptor once; its image must lie outside SMRAM.
bool CopyDescriptor(const PlatformContext* Platform, const UINT8* Context, UINTN Slot, NvramStore* Copy)
{
    const auto* descriptor = reinterpret_cast<const NvramStore*>(static_cast<UINTN>(Load64(Context + Slot)));
    if (!Outside(Platform, descriptor, sizeof(NvramStore))) {
        return false;
    }
    CopyMem(Copy, descriptor, sizeof(*Copy));
    return Copy->Size != 0 && Outside(Platform, Copy->Base, Copy->Size);
}

[[nodiscard]] EFI_STATUS DecodeMailbox(const PlatformContext* Platform, const UINT8* Mailbox, HandOver* Result)
{
    const auto* context = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Load64(Mailbox + MAILBOX_BOOT_CONTEXT)));
    if (!Outside(Platform, context, BOOT_CONTEXT_VOLATILE_DESCRIPTOR + sizeof(UINT64))) {
        return EFI_INVALID_PARAMETER;
    }
    Result->MirrorStatus = reinterpret_cast<UINT8*>(static_cast<UINTN>(Load64(Mailbox + MAILBOX_MIRROR_STATUS)));
    Result->BootReady = reinterpret_cast<BOOT_READY_FUNCTION>(static_cast<UINTN>(Load64(Mailbox + MAILBOX_BOOT_READY)));
    Result->FlushNvImage = Mailbox[MAILBOX_FLUSH_NV_IMAGE] != 0;
    if (!CopyDescriptor(Platform, context, BOOT_CONTEXT_NV_DESCRIPTOR, &Result->BootNv) ||
        !CopyDescriptor(Platform, context, BOOT_CONTEXT_VOLATILE_DESCRIPTOR, &Result->BootVolatile) ||
        !Outside(Platform, Result->MirrorStatus, 2) ||
        !Outside(Platform, reinterpret_cast<const VOID*>(Result->BootReady), 1)) {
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
void FlushBootImage(DriverContexts& Driver, const NvramStore& Boot, NvramStore* Main)
{
    if (Boot.Size != Main->Size) {
        ReportNvramError(&Driver.Platform, NVRAM_ERROR_HANDOVER_REFUSED, NVRAM_DETAIL_COPY_BOOT_IMAGE,
                         NVRAM_DETAIL_SIZE_MISMATCH, 0, 0);
        return;
    }
    NvramStore image{};
    image.Base = Boot.Base;
    image.Size = Main->Size;
    image.HeaderSize = Main->HeaderSize;
    image.Flags = Main->Flags;
    image.Interface = &Driver.Flash.Memory.Ops;
    ResetStore(&image);
    ScanStore(&image);
    // A failed flush keeps the store as flash holds it; start-up goes on and
    // the boot-time image is replaced by that store.
    (void)CommitStoreImage(Driver.Store, Driver.Flash, Driver.Write, &Driver.Platform, Main, &image);
}

// In SMM the SMM copy of the runtime services is the one to take over
// (without it the boot-time table stands in), and status codes go to the SMM
// status-code protocol.
void SelectSmmRuntimeServices(StartupContext& Startup, PlatformContext& platform)
{
    Startup.SmmRuntimeServices = platform.BootRuntimeServices;
    EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst;
    if (!platform.InSmm || smst == nullptr) {
        return;
    }
    auto* smmRuntime = static_cast<EFI_RUNTIME_SERVICES*>(GetSmmConfigurationTable(smst, &SMM_RUNTIME_SERVICES_TABLE_GUID));
    if (smmRuntime != nullptr) {
        Startup.SmmRuntimeServices = smmRuntime;
    }
    // From now on status codes go to the SMM status-code protocol.
    VOID* statusCode = nullptr;
    if (!EFI_ERROR(smst->SmmLocateProtocol(&EFI_SMM_STATUS_CODE_PROTOCOL_GUID, nullptr, &statusCode))) {
        platform.SmmStatusCode = static_cast<EFI_SMM_STATUS_CODE_PROTOCOL*>(statusCode);
    }
}

} // namespace

void SwitchRuntimeAccess(PhaseFlags& Phase, BOOLEAN Allow) { Phase.EnforceRuntimeAccess = Allow ? FALSE : TRUE; }

void NoteExitBootServices(PhaseFlags& Phase) { Phase.ExitBootServicesSeen = TRUE; }

EFI_STATUS VarStoreDriverEntry(DriverContexts& Driver, const StartupEntryPoints& Entries, BOOLEAN* HandlersRegistered)
{
    *HandlersRegistered = FALSE;
    PlatformContext& platform = Driver.Platform;

    // 1-3. SMM runtime services, status codes, flash window; the tables and
    // the SMM system table were kept by the library constructors.
    SelectSmmRuntimeServices(Driver.Startup, platform);
    Driver.Startup.Window.Base = 0;
    Driver.Startup.Window.Length = FLASH_WINDOW_NOT_QUERIED;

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
    EFI_TRY(DecodeMailbox(&platform, mailbox, &handOver));

    // 5. The SMRAM stores.
    EFI_TRY(BuildStores(Driver));
    StoreTable& stores = Driver.Store.Stores;

    // 6. Changes the boot-time driver has not yet written reach flash now.
    if (handOver.FlushNvImage) {
        FlushBootImage(Driver, handOver.BootNv, stores.MainNvStore);
    }

    // 7. Where successful writes are mirrored to from now on.
    TakeMirrorRecords(Driver.Startup.Mirror, &platform, &handOver.BootNv, &handOver.BootVolatile,
                      handOver.MirrorStatus);

    // 8-9. The volatile image, and in memory-only mode the main image as well.
    EFI_TRY(TakeOverImage(&handOver.BootVolatile, stores.VolatileStore));
    bool memoryOnly = (stores.NvramModeFlags & NVRAM_MODE_MEMORY_ONLY) != 0;
    if (memoryOnly) {
        EFI_TRY(TakeOverImage(&handOver.BootNv, stores.MainNvStore));
    }

    // 10. The defaults entries (of a new main image), the cache and the
    // usage figures follow the new images; one rebuild serves both.
    AfterStoreChange(Driver.Store, Driver.Write, memoryOnly ? stores.MainNvStore : stores.VolatileStore,
                     StoreChange::WholeImage);
    RecountStoreUsage(Driver.Store, Driver.Flash, Driver.Write, stores.MainNvStore);
    RecountStoreUsage(Driver.Store, Driver.Flash, Driver.Write, stores.VolatileStore);

    // 11. The hand-over record has served its purpose. It may not exist
    // (EFI_NOT_FOUND); a record left behind is replaced at the next boot.
    (void)SetVariableWithHooks(Driver.Store, Driver.Flash, Driver.Write, Driver.Startup.Phase, &platform, Driver.Io,
                               mailboxName, &mailboxGuid, 0, 0, nullptr);

    // 12-14. Registrations and protocols, the pre-memory variables, the final mirror.
    *HandlersRegistered = TRUE;
    EFI_TRY(LateInitialisation(Driver, Entries));
    // Without pre-memory variables (EFI_NOT_FOUND) or with some refused, the
    // driver serves what it has.
    (void)ImportPeiVariables(Driver);
    MirrorStoreImages(Driver.Store, Driver.Startup.Mirror, MIRROR_NV_IMAGE | MIRROR_VOLATILE_IMAGE);

    // 15. The boot-time driver switches its runtime half over to the SMI.
    EFI_TRY(handOver.BootReady());

    // 16. SMM callers of the runtime services reach this driver from now on.
    const NVRAM_VARIABLE_PROTOCOL* services = Entries.VariableProtocol;
    EFI_RUNTIME_SERVICES* runtime = Driver.Startup.SmmRuntimeServices;
    if (runtime != nullptr) {
        runtime->GetVariable = services->GetVariable;
        runtime->GetNextVariableName = services->GetNextVariableName;
        runtime->SetVariable = services->SetVariable;
        runtime->QueryVariableInfo = services->QueryVariableInfo;
    }

    // 17-18. The variable protocol and the runtime-access switch.
    EFI_HANDLE handle = nullptr;
    // A failed install leaves the protocol unpublished; the runtime-access
    // table below is still installed and its status is returned.
    (void)platform.Smst->SmmInstallProtocolInterface(&handle, &NVRAM_MAILBOX_GUID, EFI_NATIVE_INTERFACE,
                                                     const_cast<NVRAM_VARIABLE_PROTOCOL*>(services));
    auto* accessTable = const_cast<NVRAM_RUNTIME_ACCESS_TABLE*>(Entries.RuntimeAccessTable);
    return platform.Smst->SmmInstallConfigurationTable(platform.Smst, &NVRAM_RUNTIME_ACCESS_TABLE_GUID, accessTable,
                                                       sizeof(*accessTable));
}
