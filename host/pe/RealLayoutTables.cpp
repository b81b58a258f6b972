#include "host/pe/RealLayoutTables.h"

#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

RealLayoutTables* CurrentTables = nullptr;

// What every member the drivers never call answers, instead of a null
// pointer a firmware would never leave in its tables.
EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }
VOID* const kUnsupported = reinterpret_cast<VOID*>(&Unsupported);

template <typename Table>
void FillUnsupported(Table* table)
{
    auto* slots = reinterpret_cast<VOID**>(reinterpret_cast<std::uint8_t*>(table) + sizeof(uefi::EFI_TABLE_HEADER));
    for (std::size_t i = 0; i < (sizeof(Table) - sizeof(uefi::EFI_TABLE_HEADER)) / sizeof(VOID*); ++i) {
        slots[i] = kUnsupported;
    }
}

uefi::EFI_TABLE_HEADER Header(UINT64 signature, UINT32 revision, UINT32 size)
{
    return uefi::EFI_TABLE_HEADER{signature, revision, size, 0, 0};
}

HostPlatform& Here() { return RealLayoutTables::Current().Platform(); }

// Each runtime-services member calls the platform's table of the moment.
using RuntimeTableOf = EFI_RUNTIME_SERVICES* (HostPlatform::*)();

template <RuntimeTableOf Table>
struct RuntimeForward {
    static EFI_RUNTIME_SERVICES& Of() { return *(Here().*Table)(); }
    static EFI_STATUS EFIAPI GetVariable(CHAR16* Name, EFI_GUID* Guid, UINT32* Attributes, UINTN* Size, VOID* Data)
    {
        return Of().GetVariable(Name, Guid, Attributes, Size, Data);
    }
    static EFI_STATUS EFIAPI GetNextVariableName(UINTN* Size, CHAR16* Name, EFI_GUID* Guid)
    {
        return Of().GetNextVariableName(Size, Name, Guid);
    }
    static EFI_STATUS EFIAPI SetVariable(CHAR16* Name, EFI_GUID* Guid, UINT32 Attributes, UINTN Size, VOID* Data)
    {
        return Of().SetVariable(Name, Guid, Attributes, Size, Data);
    }
    static EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64* Maximum, UINT64* Remaining, UINT64* Largest)
    {
        return Of().QueryVariableInfo(Attributes, Maximum, Remaining, Largest);
    }
    static EFI_STATUS EFIAPI GetTime(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities)
    {
        return Of().GetTime(Time, Capabilities);
    }
    static EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN Enable, EFI_TIME* Time) { return Of().SetWakeupTime(Enable, Time); }

    static void Fill(uefi::EFI_RUNTIME_SERVICES* real)
    {
        real->Hdr = Header(uefi::EFI_RUNTIME_SERVICES_SIGNATURE, uefi::EFI_2_100_SYSTEM_TABLE_REVISION, sizeof(*real));
        FillUnsupported(real);
        real->GetTime = GetTime;
        real->SetWakeupTime = SetWakeupTime;
        real->GetVariable = GetVariable;
        real->GetNextVariableName = GetNextVariableName;
        real->SetVariable = SetVariable;
        real->QueryVariableInfo = QueryVariableInfo;
    }

    // The variable services an image replaced in real, into the platform's table.
    static void TakeOver(const uefi::EFI_RUNTIME_SERVICES& real)
    {
        EFI_RUNTIME_SERVICES& facade = Of();
        if (real.GetVariable != GetVariable) {
            facade.GetVariable = real.GetVariable;
        }
        if (real.GetNextVariableName != GetNextVariableName) {
            facade.GetNextVariableName = real.GetNextVariableName;
        }
        if (real.SetVariable != SetVariable) {
            facade.SetVariable = real.SetVariable;
        }
        if (real.QueryVariableInfo != QueryVariableInfo) {
            facade.QueryVariableInfo = real.QueryVariableInfo;
        }
    }
};

using BootRuntime = RuntimeForward<&HostPlatform::BootRuntimeServices>;
using SmmRuntime = RuntimeForward<&HostPlatform::SmmRuntimeServices>;

EFI_STATUS EFIAPI InstallSmmConfigurationTable(const uefi::EFI_SMM_SYSTEM_TABLE2* SystemTable, const EFI_GUID* Guid,
                                               VOID* Table, UINTN TableSize)
{
    RealLayoutTables& tables = RealLayoutTables::Current();
    if (SystemTable != tables.Smst()) {
        return EFI_INVALID_PARAMETER;
    }
    EFI_SMM_SYSTEM_TABLE2* smst = tables.Platform().Smst();
    return smst->SmmInstallConfigurationTable(smst, Guid, Table, TableSize);
}

EFI_STATUS EFIAPI InSmm(const uefi::EFI_SMM_BASE2_PROTOCOL* /*This*/, BOOLEAN* InSmram)
{
    EFI_SMM_BASE2_PROTOCOL* base2 = Here().Base2().Protocol();
    return base2->InSmm(base2, InSmram);
}

EFI_STATUS EFIAPI GetSmstLocation(const uefi::EFI_SMM_BASE2_PROTOCOL* This, uefi::EFI_SMM_SYSTEM_TABLE2** Smst)
{
    if (This == nullptr || Smst == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (!Here().Base2().InSmm()) {
        return EFI_UNSUPPORTED;
    }
    *Smst = RealLayoutTables::Current().Smst();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AccessUnsupported(uefi::EFI_SMM_ACCESS2_PROTOCOL* /*This*/) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetCapabilities(const uefi::EFI_SMM_ACCESS2_PROTOCOL* /*This*/, UINTN* SmramMapSize,
                                  EFI_SMRAM_DESCRIPTOR* SmramMap)
{
    EFI_SMM_ACCESS2_PROTOCOL* access2 = Here().Access2().Protocol();
    return access2->GetCapabilities(access2, SmramMapSize, SmramMap);
}

} // namespace

RealLayoutTables& RealLayoutTables::Current()
{
    if (CurrentTables == nullptr) {
        std::fprintf(stderr, "RealLayoutTables: a table entry was called with no tables in place\n");
        std::abort();
    }
    return *CurrentTables;
}

RealLayoutTables::RealLayoutTables(HostPlatform& platform) : platform_(platform)
{
    CurrentTables = this;
    const EFI_BOOT_SERVICES& boot = *platform.BootServices();
    boot_.Hdr = Header(uefi::EFI_BOOT_SERVICES_SIGNATURE, uefi::EFI_2_100_SYSTEM_TABLE_REVISION, sizeof(boot_));
    FillUnsupported(&boot_);
    boot_.AllocatePool = boot.AllocatePool;
    boot_.FreePool = boot.FreePool;
    boot_.CreateEvent = boot.CreateEvent;
    boot_.CreateEventEx = boot.CreateEventEx;
    boot_.RegisterProtocolNotify = boot.RegisterProtocolNotify;
    boot_.HandleProtocol = HandleProtocol;
    boot_.LocateHandleBuffer = boot.LocateHandleBuffer;
    boot_.LocateProtocol = LocateProtocol;
    boot_.Reserved = nullptr;

    BootRuntime::Fill(&bootRuntime_);
    SmmRuntime::Fill(&smmRuntime_);

    system_.Hdr = Header(uefi::EFI_SYSTEM_TABLE_SIGNATURE, uefi::EFI_2_100_SYSTEM_TABLE_REVISION, sizeof(system_));
    system_.FirmwareVendor = const_cast<CHAR16*>(u"VarStore reference board");
    system_.FirmwareRevision = 0x00010000;
    system_.RuntimeServices = &bootRuntime_;
    system_.BootServices = &boot_;

    const EFI_SMM_SYSTEM_TABLE2& smst = *platform.Smst();
    smst_.Hdr = Header(uefi::SMM_SMST_SIGNATURE, (uefi::SMM_SPECIFICATION_MAJOR_REVISION << 16) | 80, sizeof(smst_));
    FillUnsupported(&smst_);
    smst_.SmmFirmwareVendor = system_.FirmwareVendor;
    smst_.SmmFirmwareRevision = system_.FirmwareRevision;
    smst_.SmmInstallConfigurationTable = InstallSmmConfigurationTable;
    smst_.SmmAllocatePool = smst.SmmAllocatePool;
    smst_.SmmFreePool = smst.SmmFreePool;
    smst_.SmmAllocatePages = smst.SmmAllocatePages;
    smst_.SmmFreePages = smst.SmmFreePages;
    smst_.CurrentlyExecutingCpu = 0;
    smst_.NumberOfCpus = 1;
    smst_.CpuSaveStateSize = &cpuSaveStateSize_;
    smst_.CpuSaveState = &cpuSaveState_;
    smst_.SmmInstallProtocolInterface = smst.SmmInstallProtocolInterface;
    smst_.SmmRegisterProtocolNotify = smst.SmmRegisterProtocolNotify;
    smst_.SmmLocateProtocol = smst.SmmLocateProtocol;
    smst_.SmiManage = smst.SmiManage;
    smst_.SmiHandlerRegister = smst.SmiHandlerRegister;

    dxe_.Hdr = Header(uefi::DXE_SERVICES_SIGNATURE, (uefi::DXE_SERVICES_MAJOR_REVISION << 16) | 80, sizeof(dxe_));
    FillUnsupported(&dxe_);
    dxe_.GetMemorySpaceDescriptor = platform.DxeServices()->GetMemorySpaceDescriptor;

    base2_ = {{InSmm, GetSmstLocation}, this};
    access2_ = {{AccessUnsupported, AccessUnsupported, AccessUnsupported, GetCapabilities, TRUE, FALSE}, this};

    platform.SystemConfiguration().OnChange([this] { PublishSystemTables(); });
    platform.SmmConfiguration().OnChange([this] { PublishSmmTables(); });
    PublishSystemTables();
    PublishSmmTables();
}

RealLayoutTables::~RealLayoutTables()
{
    platform_.SystemConfiguration().OnChange(nullptr);
    platform_.SmmConfiguration().OnChange(nullptr);
    if (CurrentTables == this) {
        CurrentTables = nullptr;
    }
}

void RealLayoutTables::PublishSystemTables()
{
    systemTables_.clear();
    for (const EFI_CONFIGURATION_TABLE& entry : platform_.SystemConfiguration().Entries()) {
        const bool dxe = CompareGuid(&entry.VendorGuid, &EFI_DXE_SERVICES_TABLE_GUID);
        systemTables_.push_back({entry.VendorGuid, dxe ? &dxe_ : entry.VendorTable});
    }
    system_.NumberOfTableEntries = systemTables_.size();
    system_.ConfigurationTable = systemTables_.empty() ? nullptr : systemTables_.data();
}

void RealLayoutTables::PublishSmmTables()
{
    smmTables_.clear();
    for (const EFI_CONFIGURATION_TABLE& entry : platform_.SmmConfiguration().Entries()) {
        const bool runtime = CompareGuid(&entry.VendorGuid, &SMM_RUNTIME_SERVICES_TABLE_GUID);
        smmTables_.push_back({entry.VendorGuid, runtime ? &smmRuntime_ : entry.VendorTable});
    }
    smst_.NumberOfTableEntries = smmTables_.size();
    smst_.SmmConfigurationTable = smmTables_.empty() ? nullptr : smmTables_.data();
}

void RealLayoutTables::TakeOverRuntimeServices()
{
    BootRuntime::TakeOver(bootRuntime_);
    SmmRuntime::TakeOver(smmRuntime_);
}

EFI_STATUS EFIAPI RealLayoutTables::LocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface)
{
    RealLayoutTables& self = Current();
    EFI_STATUS status = self.platform_.BootServices()->LocateProtocol(Protocol, Registration, Interface);
    if (EFI_ERROR(status) || Protocol == nullptr || Interface == nullptr) {
        return status;
    }
    if (CompareGuid(Protocol, &EFI_SMM_BASE2_PROTOCOL_GUID)) {
        *Interface = &self.base2_.Table;
    } else if (CompareGuid(Protocol, &EFI_SMM_ACCESS2_PROTOCOL_GUID)) {
        *Interface = &self.access2_.Table;
    }
    return status;
}

EFI_STATUS EFIAPI RealLayoutTables::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface)
{
    RealLayoutTables& self = Current();
    EFI_STATUS status = self.platform_.BootServices()->HandleProtocol(Handle, Protocol, Interface);
    if (EFI_ERROR(status) || Protocol == nullptr || Interface == nullptr || *Interface == nullptr ||
        !CompareGuid(Protocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)) {
        return status;
    }
    auto* facade = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(*Interface);
    std::unique_ptr<Volume>& volume = self.volumes_[facade];
    if (!volume) {
        volume = std::make_unique<Volume>();
        volume->Real = {kUnsupported, kUnsupported, kUnsupported, ReadSection, kUnsupported, kUnsupported,
                        0,            nullptr,      kUnsupported, kUnsupported};
        volume->Facade = facade;
    }
    *Interface = &volume->Real;
    return status;
}

EFI_STATUS EFIAPI RealLayoutTables::ReadSection(const uefi::EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType,
                                                UINTN SectionInstance, VOID** Buffer, UINTN* BufferSize,
                                                UINT32* AuthenticationStatus)
{
    for (const auto& [facade, volume] : Current().volumes_) {
        if (This == &volume->Real) {
            return facade->ReadSection(facade, NameGuid, SectionType, SectionInstance, Buffer, BufferSize,
                                       AuthenticationStatus);
        }
    }
    return EFI_INVALID_PARAMETER;
}

} // namespace host
