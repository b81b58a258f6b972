// The library constructors of VarStoreSmm: everything the driver entry and
// the write checks rely on before the stores exist.
#include "platform/BoardIo.h"
#include "platform/BufferValidation.h"
#include "platform/Guids.h"
#include "platform/Hob.h"
#include "platform/Memory.h"
#include "platform/Try.h"
#include "varstore/auth/CertScratchPool.h"
#include "varstore/flash/StorePages.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/startup/DriverContexts.h"
#include "varstore/startup/DriverEntry.h"
#include "varstore/startup/StartupEntryPoints.h"

namespace {

[[nodiscard]] EFI_STATUS ReadSmramRanges(PlatformContext& platform)
{
    EFI_SMM_ACCESS2_PROTOCOL* access = nullptr;
    EFI_STATUS status = platform.BootServices->LocateProtocol(&EFI_SMM_ACCESS2_PROTOCOL_GUID, nullptr,
                                                              reinterpret_cast<VOID**>(&access));
    if (EFI_ERROR(status) || access == nullptr) {
        return EFI_NOT_FOUND;
    }
    UINTN size = 0;
    status = access->GetCapabilities(access, &size, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL || size == 0 || size % sizeof(EFI_SMRAM_DESCRIPTOR) != 0) {
        return EFI_ERROR(status) && status != EFI_BUFFER_TOO_SMALL ? status : EFI_NOT_FOUND;
    }
    VOID* ranges = nullptr;
    EFI_TRY(platform.Smst->SmmAllocatePool(EfiRuntimeServicesData, size, &ranges));
    status = access->GetCapabilities(access, &size, static_cast<EFI_SMRAM_DESCRIPTOR*>(ranges));
    if (EFI_ERROR(status)) {
        (void)platform.Smst->SmmFreePool(ranges); // our own block; a refusal leaves nothing to undo
        return status;
    }
    platform.SmramRanges = static_cast<EFI_SMRAM_DESCRIPTOR*>(ranges);
    platform.SmramRangeCount = size / sizeof(EFI_SMRAM_DESCRIPTOR);
    return EFI_SUCCESS;
}

bool HobExists(const EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID* Guid)
{
    VOID* list = nullptr;
    if (EFI_ERROR(GetSystemConfigurationTable(SystemTable, &EFI_HOB_LIST_GUID, &list)) || list == nullptr) {
        return false;
    }
    return GetNextGuidHob(Guid, list) != nullptr;
}

// The power-management timer needs a moment after the chipset switched it on
// before other drivers may rely on it; with interrupts off, let more than
// PM_TIMER_SETTLE_TICKS pass. The counter is 24 bits wide and wraps. No port
// read takes less than one tick (280 ns), so a running timer has passed the
// mark within PM_TIMER_SETTLE_TICKS + 1 reads; one that has not does not run
// (a floating bus reads the same count for ever), and waiting longer would
// hold the boot for ever: start-up goes on without the settle time, which
// only a running timer could have given.
void WaitForPmTimer(const BOARD_IO* Io)
{
    BOOLEAN enabled = Io->SaveAndDisableInterrupts(Io);
    UINT32 start = Io->PortRead32(Io, ACPI_PM_TIMER_PORT) & ACPI_PM_TIMER_MASK;
    for (UINT32 reads = 0; reads <= PM_TIMER_SETTLE_TICKS; ++reads) {
        UINT32 now = Io->PortRead32(Io, ACPI_PM_TIMER_PORT) & ACPI_PM_TIMER_MASK;
        if (((now - start) & ACPI_PM_TIMER_MASK) > PM_TIMER_SETTLE_TICKS) {
            break;
        }
        Io->CpuPause(Io);
    }
    Io->SetInterruptState(Io, enabled);
}

[[nodiscard]] EFI_STATUS ArrangeExitBootServicesNotice(const PlatformContext& platform,
                                                      const StartupEntryPoints& Entries)
{
    if (platform.InSmm) {
        VOID* registration = nullptr;
        return platform.Smst->SmmRegisterProtocolNotify(&SMM_EXIT_BOOT_SERVICES_PROTOCOL_GUID,
                                                        Entries.ExitBootServicesNotify, &registration);
    }
    EFI_EVENT event = nullptr;
    return platform.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Entries.ExitBootServicesEvent,
                                                nullptr, &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &event);
}

} // namespace

EFI_STATUS LocateSmmCore(const EFI_BOOT_SERVICES* BootServices, SmmCore* Core)
{
    EFI_SMM_BASE2_PROTOCOL* base2 = nullptr;
    EFI_STATUS status =
        BootServices->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&base2));
    if (EFI_ERROR(status) || base2 == nullptr) {
        return EFI_NOT_FOUND;
    }
    Core->InSmm = FALSE;
    (void)base2->InSmm(base2, &Core->InSmm); // on failure InSmm stays FALSE: the driver does not start
    Core->Smst = nullptr;
    if (EFI_ERROR(base2->GetSmstLocation(base2, &Core->Smst)) || Core->Smst == nullptr) {
        return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
}

EFI_STATUS RunLibraryConstructors(DriverContexts& Driver, const StartupEntryPoints& Entries, EFI_HANDLE ImageHandle,
                                  EFI_SYSTEM_TABLE* SystemTable, const SmmCore& Core)
{
    PlatformContext& platform = Driver.Platform;

    // 1. The system table, boot services and the boot-time runtime services,
    // kept here once for the constructors and the driver entry.
    platform.ImageHandle = ImageHandle;
    platform.SystemTable = SystemTable;
    platform.BootServices = SystemTable->BootServices;
    platform.BootRuntimeServices = SystemTable->RuntimeServices;

    // 2. What SMM Base2 told the image entry: whether the image runs in SMM
    // and the SMM system table.
    platform.InSmm = Core.InSmm;
    platform.Smst = Core.Smst;
    // Outside SMM the reports go to the runtime status-code protocol.
    VOID* runtimeStatusCode = nullptr;
    if (!EFI_ERROR(platform.BootServices->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr,
                                                         &runtimeStatusCode))) {
        platform.RuntimeStatusCode = static_cast<EFI_STATUS_CODE_RUNTIME_PROTOCOL*>(runtimeStatusCode);
    }

    // 3. The SMRAM ranges, so that addresses can be told apart.
    EFI_TRY(ReadSmramRanges(platform));

    // 4. The board's port access, and the power-management timer settle wait.
    VOID* io = nullptr;
    if (!EFI_ERROR(platform.Smst->SmmLocateProtocol(&BOARD_IO_PROTOCOL_GUID, nullptr, &io))) {
        Driver.Io = static_cast<const BOARD_IO*>(io);
    }
    if (Driver.Io != nullptr && !HobExists(SystemTable, &PM_TIMER_SETTLED_HOB_GUID)) {
        WaitForPmTimer(Driver.Io);
    }

    // 5. The certificate parser's SMRAM block with its pool header. Without
    // it no certificate parses, so X.509 signature lists are refused.
    VOID* certScratch = nullptr;
    if (!EFI_ERROR(platform.Smst->SmmAllocatePool(EfiRuntimeServicesData, CERT_SCRATCH_POOL_SIZE, &certScratch))) {
        InitCertScratchPool(certScratch);
        Driver.Auth.CertScratchPool = certScratch;
    }

    // 6. The buffer-validation service (no variable SMI is served without it).
    VOID* validation = nullptr;
    if (!EFI_ERROR(platform.Smst->SmmLocateProtocol(&BUFFER_VALIDATION_PROTOCOL_GUID, nullptr, &validation))) {
        Driver.Smi.BufferValidation = static_cast<const BUFFER_VALIDATION_PROTOCOL*>(validation);
    }

    // 7. The write-policy service with its SMI handler and write check.
    EFI_TRY(InitWritePolicyService(Driver.Policy, Driver.Smi, &platform));

    // 8. EndOfBootWriteGuard joins the write checks.
    EFI_TRY(InitCheckRegistry(Driver.Policy, &platform));

    // 9. Learn of the end of boot services. Without the notice the driver
    // keeps its boot-time rules and still serves variables.
    (void)ArrangeExitBootServicesNotice(platform, Entries);
    return EFI_SUCCESS;
}

void ReleaseStartupResources(DriverContexts& Driver)
{
    PlatformContext& platform = Driver.Platform;
    StoreTable& stores = Driver.Store.Stores;
    ReleaseScratchPool(Driver.Flash.Scratch, &platform);
    if (Driver.Store.Cache.Pool != nullptr) {
        UINT8* pool = Driver.Store.Cache.Pool;
        CacheStop(Driver.Store.Cache);
        FreeStorePages(&platform, pool, Driver.Store.Cache.PoolSize);
    }
    // Descriptors never own images, apart from the main and the volatile store.
    if (stores.MainNvStore != nullptr) {
        FreeStorePages(&platform, stores.MainNvStore->Base, stores.MainNvStore->Size);
    }
    if (stores.VolatileStore != nullptr) {
        FreeStorePages(&platform, stores.VolatileStore->Base, stores.VolatileStore->Size);
    }
    ResetStoreTable(stores);
    FreeCheckRegistry(Driver.Policy, &platform);
    FreeWritePolicyService(Driver.Smi, &platform);
    if (Driver.Auth.CertScratchPool != nullptr) {
        (void)platform.Smst->SmmFreePool(Driver.Auth.CertScratchPool); // our own block; a refusal leaves nothing to undo
        Driver.Auth.CertScratchPool = nullptr;
    }
    if (platform.SmramRanges != nullptr) {
        (void)platform.Smst->SmmFreePool(platform.SmramRanges); // our own block; a refusal leaves nothing to undo
        platform.SmramRanges = nullptr;
        platform.SmramRangeCount = 0;
    }
}
