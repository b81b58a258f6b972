// The simulated board as the drivers see it: one object owning SMRAM, the
// boot pool, OS memory, both protocol databases, boot events, both
// configuration tables, SMI dispatch, the SMM core protocols, status codes,
// the I/O bus with its PM timer and the DXE memory-space map, and the UEFI
// tables built over them.
//
// The current platform: UEFI table entries carry no context argument, so the
// entries of the system table, boot services, runtime services, SMM system
// table, DXE services and the status-code runtime protocol reach their
// HostPlatform through one process-wide "current platform" pointer. A
// HostPlatform becomes current when it is constructed or Activate()d, and
// stops being current when it is destroyed. Calling such an entry with no
// current platform aborts. Protocols that pass `This` (SMM Base2, Access2,
// the SMM status-code protocol, BOARD_IO) find their object through it and
// do not depend on the pointer.
//
// Installed at construction:
// * boot protocols: SMM Base2, SMM Access2, status-code runtime protocol;
// * SMM protocols: SMM status-code protocol, BOARD_IO (the I/O bus);
// * system configuration table: DXE services;
// * SMM configuration table: the SMM runtime-services table (unless turned
//   off in the options), which starts with the same default entries as the
//   boot-time runtime services.
// The runtime-services entries are plain members: later code (the boot-time
// variable driver, VarStoreSmm) replaces them. Until then GetVariable and
// GetNextVariableName answer EFI_NOT_FOUND and SetVariable and
// QueryVariableInfo EFI_UNSUPPORTED; GetTime answers EFI_DEVICE_ERROR and
// SetWakeupTime EFI_UNSUPPORTED until a clock model installs its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/platform/BootEvents.h"
#include "host/platform/BootPool.h"
#include "host/platform/ConfigurationTable.h"
#include "host/platform/HobListBuilder.h"
#include "host/platform/IoBus.h"
#include "host/platform/MemorySpaceMap.h"
#include "host/platform/OsMemory.h"
#include "host/platform/PmTimer.h"
#include "host/platform/ProtocolDatabase.h"
#include "host/platform/SmiDispatcher.h"
#include "host/platform/SmmCoreProtocols.h"
#include "host/platform/SmramArena.h"
#include "host/platform/StatusCodeRecorder.h"
#include "platform/DxeServices.h"
#include "platform/Guids.h"
#include "platform/Platform.h"

namespace host {

struct HostPlatformOptions {
    std::size_t SmramSize = SmramArena::DefaultSize;
    std::uint32_t PmTimerTicksPerRead = PmTimer::DefaultTicksPerRead;
    bool PublishSmmRuntimeServices = true;
};

class HostPlatform {
public:
    explicit HostPlatform(const HostPlatformOptions& options = {});
    ~HostPlatform();
    HostPlatform(const HostPlatform&) = delete;
    HostPlatform& operator=(const HostPlatform&) = delete;

    void Activate();
    // The current platform; aborts when there is none.
    static HostPlatform& Current();
    static bool HasCurrent();

    // The UEFI tables.
    EFI_HANDLE ImageHandle() const { return imageHandle_; }
    EFI_SYSTEM_TABLE* SystemTable() { return &systemTable_; }
    EFI_BOOT_SERVICES* BootServices() { return &bootServices_; }
    EFI_RUNTIME_SERVICES* BootRuntimeServices() { return &bootRuntimeServices_; }
    EFI_RUNTIME_SERVICES* SmmRuntimeServices() { return &smmRuntimeServices_; }
    EFI_SMM_SYSTEM_TABLE2* Smst() { return &smst_; }
    DXE_SERVICES* DxeServices() { return &dxeServices_; }
    const BOARD_IO* BoardIo() const { return bus_.Protocol(); }

    // The pieces behind them.
    SmramArena& Smram() { return smram_; }
    BootPool& Pool() { return pool_; }
    OsMemory& Os() { return os_; }
    ProtocolDatabase& BootProtocols() { return bootProtocols_; }
    ProtocolDatabase& SmmProtocols() { return smmProtocols_; }
    BootEvents& Events() { return events_; }
    ConfigurationTable& SystemConfiguration() { return systemConfiguration_; }
    ConfigurationTable& SmmConfiguration() { return smmConfiguration_; }
    SmiDispatcher& Smi() { return smi_; }
    SmmBase2& Base2() { return base2_; }
    SmmAccess2& Access2() { return access2_; }
    StatusCodeRecorder& StatusCodes() { return statusCodes_; }
    IoBus& Bus() { return bus_; }
    PmTimer& Timer() { return timer_; }
    MemorySpaceMap& MemorySpace() { return memorySpace_; }

    // Host-side installation, as other boot-time components would do it.
    EFI_STATUS InstallBootProtocol(EFI_HANDLE* handle, const EFI_GUID& protocol, VOID* interface);
    EFI_STATUS InstallSmmProtocol(EFI_HANDLE* handle, const EFI_GUID& protocol, VOID* interface);

    // Places the list in the boot pool and publishes it under
    // EFI_HOB_LIST_GUID, replacing (and freeing) an earlier one. The raw form
    // takes ready-made bytes, e.g. a damaged list. Returns the list.
    VOID* InstallHobList(const HobListBuilder& builder);
    VOID* InstallHobList(std::span<const std::uint8_t> bytes);

    // What ExitBootServices does to the drivers: signal its event group.
    void SignalEventGroup(const EFI_GUID& group) { events_.SignalGroup(group); }
    void SignalExitBootServices() { SignalEventGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES); }

    // PlatformContext filled through these tables the way a driver's start-up
    // does (see PlatformContextSetup.h); release it with
    // ReleasePlatformContext.
    EFI_STATUS FillPlatformContext(PlatformContext* context);

private:
    SmramArena smram_;
    BootPool pool_;
    OsMemory os_;
    ProtocolDatabase bootProtocols_;
    ProtocolDatabase smmProtocols_;
    BootEvents events_;

    EFI_BOOT_SERVICES bootServices_{};
    EFI_RUNTIME_SERVICES bootRuntimeServices_{};
    EFI_RUNTIME_SERVICES smmRuntimeServices_{};
    EFI_SYSTEM_TABLE systemTable_{};
    EFI_SMM_SYSTEM_TABLE2 smst_{};
    // The SMM configuration table as a PI SMM core keeps it (count and
    // array); the facade's table looks entries up through SmmFindConfigurationTable.
    UINTN smmTableCount_ = 0;
    EFI_CONFIGURATION_TABLE* smmTables_ = nullptr;
    DXE_SERVICES dxeServices_{};

    ConfigurationTable systemConfiguration_;
    ConfigurationTable smmConfiguration_;
    SmiDispatcher smi_;
    SmmBase2 base2_;
    SmmAccess2 access2_;
    StatusCodeRecorder statusCodes_;
    IoBus bus_;
    PmTimer timer_;
    MemorySpaceMap memorySpace_;

    EFI_HANDLE imageHandle_ = nullptr;
    VOID* hobList_ = nullptr;
};

} // namespace host
