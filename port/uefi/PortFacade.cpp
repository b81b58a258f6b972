#include "port/uefi/PortFacade.h"

#include "platform/Guids.h"
#include "platform/Memory.h"

PortFacade gPort;

namespace {

bool HeaderIs(const uefi::EFI_TABLE_HEADER& Header, UINT64 Signature, UINT32 MinimumMajor, UINTN Size)
{
    return Header.Signature == Signature && (Header.Revision >> 16) >= MinimumMajor && Header.HeaderSize >= Size;
}

bool RuntimeTableIs(const uefi::EFI_RUNTIME_SERVICES* Table)
{
    return Table != nullptr && HeaderIs(Table->Hdr, uefi::EFI_RUNTIME_SERVICES_SIGNATURE, 2, sizeof(*Table));
}

// The real SMM runtime-services table, or null.
uefi::EFI_RUNTIME_SERVICES* RealSmmRuntime()
{
    const uefi::EFI_SMM_SYSTEM_TABLE2* smst = gPort.RealSmst;
    if (smst == nullptr) {
        return nullptr;
    }
    for (UINTN i = 0; i < smst->NumberOfTableEntries; ++i) {
        if (CompareGuid(&smst->SmmConfigurationTable[i].VendorGuid, &SMM_RUNTIME_SERVICES_TABLE_GUID)) {
            return static_cast<uefi::EFI_RUNTIME_SERVICES*>(smst->SmmConfigurationTable[i].VendorTable);
        }
    }
    return nullptr;
}

// The facade's SMM runtime-services table: each member calls the real
// table's at the time of the call, so that a driver dispatched after another
// one that filled the table (SleepPrepSmm after VarStoreSmm) reaches it.

EFI_STATUS EFIAPI SmmGetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                 VOID* Data)
{
    return RealSmmRuntime()->GetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SmmGetNextVariableName(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid)
{
    return RealSmmRuntime()->GetNextVariableName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI SmmSetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                 VOID* Data)
{
    return RealSmmRuntime()->SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SmmQueryVariableInfo(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                       UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize)
{
    return RealSmmRuntime()->QueryVariableInfo(Attributes, MaximumVariableStorageSize, RemainingVariableStorageSize,
                                               MaximumVariableSize);
}

EFI_STATUS EFIAPI SmmGetTime(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities)
{
    return RealSmmRuntime()->GetTime(Time, Capabilities);
}

EFI_STATUS EFIAPI SmmSetWakeupTime(BOOLEAN Enable, EFI_TIME* Time)
{
    return RealSmmRuntime()->SetWakeupTime(Enable, Time);
}

// SMM system table.

EFI_STATUS EFIAPI InstallSmmConfigurationTable(const EFI_SMM_SYSTEM_TABLE2* SystemTable, const EFI_GUID* Guid,
                                               VOID* Table, UINTN TableSize)
{
    if (SystemTable != &gPort.Smst) {
        return EFI_INVALID_PARAMETER;
    }
    return gPort.RealSmst->SmmInstallConfigurationTable(gPort.RealSmst, Guid, Table, TableSize);
}

VOID* EFIAPI FindSmmConfigurationTable(const EFI_GUID* Guid)
{
    const uefi::EFI_SMM_SYSTEM_TABLE2* smst = gPort.RealSmst;
    if (Guid == nullptr || smst == nullptr) {
        return nullptr;
    }
    for (UINTN i = 0; i < smst->NumberOfTableEntries; ++i) {
        const uefi::EFI_CONFIGURATION_TABLE& entry = smst->SmmConfigurationTable[i];
        if (!CompareGuid(&entry.VendorGuid, Guid)) {
            continue;
        }
        if (CompareGuid(Guid, &SMM_RUNTIME_SERVICES_TABLE_GUID)) {
            return RuntimeTableIs(static_cast<uefi::EFI_RUNTIME_SERVICES*>(entry.VendorTable)) ? &gPort.SmmRuntime
                                                                                                 : nullptr;
        }
        return entry.VendorTable;
    }
    return nullptr;
}

// SMM Base2 and Access2.

EFI_STATUS EFIAPI InSmm(const EFI_SMM_BASE2_PROTOCOL* /*This*/, BOOLEAN* InSmram)
{
    return gPort.RealBase2->InSmm(gPort.RealBase2, InSmram);
}

EFI_STATUS EFIAPI GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL* /*This*/, EFI_SMM_SYSTEM_TABLE2** Smst)
{
    if (Smst == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (gPort.RealSmst == nullptr) {
        return EFI_UNSUPPORTED;
    }
    *Smst = &gPort.Smst;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL* /*This*/, UINTN* SmramMapSize,
                                  EFI_SMRAM_DESCRIPTOR* SmramMap)
{
    return gPort.RealAccess2->GetCapabilities(gPort.RealAccess2, SmramMapSize, SmramMap);
}

// Boot services that hand out protocols the facade shapes differently.

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface)
{
    EFI_STATUS status = gPort.RealSystem->BootServices->LocateProtocol(Protocol, Registration, Interface);
    if (EFI_ERROR(status) || Protocol == nullptr || Interface == nullptr || *Interface == nullptr) {
        return status;
    }
    if (CompareGuid(Protocol, &EFI_SMM_BASE2_PROTOCOL_GUID)) {
        gPort.RealBase2 = static_cast<uefi::EFI_SMM_BASE2_PROTOCOL*>(*Interface);
        *Interface = &gPort.Base2;
    } else if (CompareGuid(Protocol, &EFI_SMM_ACCESS2_PROTOCOL_GUID)) {
        gPort.RealAccess2 = static_cast<uefi::EFI_SMM_ACCESS2_PROTOCOL*>(*Interface);
        *Interface = &gPort.Access2;
    }
    return status;
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer, UINTN* BufferSize,
                              UINT32* AuthenticationStatus)
{
    for (const PortVolume& volume : gPort.Volumes) {
        if (This == &volume.Facade && volume.Real != nullptr) {
            return volume.Real->ReadSection(volume.Real, NameGuid, SectionType, SectionInstance, Buffer, BufferSize,
                                            AuthenticationStatus);
        }
    }
    return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface)
{
    EFI_STATUS status = gPort.RealSystem->BootServices->HandleProtocol(Handle, Protocol, Interface);
    if (EFI_ERROR(status) || Protocol == nullptr || Interface == nullptr || *Interface == nullptr ||
        !CompareGuid(Protocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)) {
        return status;
    }
    auto* real = static_cast<uefi::EFI_FIRMWARE_VOLUME2_PROTOCOL*>(*Interface);
    PortVolume* free = nullptr;
    for (PortVolume& volume : gPort.Volumes) {
        if (volume.Real == real) {
            *Interface = &volume.Facade;
            return status;
        }
        if (volume.Real == nullptr && free == nullptr) {
            free = &volume;
        }
    }
    if (free == nullptr) {
        *Interface = nullptr;
        return EFI_OUT_OF_RESOURCES;
    }
    free->Facade.ReadSection = ReadSection;
    free->Real = real;
    *Interface = &free->Facade;
    return status;
}

void FillBootServices(const uefi::EFI_BOOT_SERVICES& Real)
{
    EFI_BOOT_SERVICES& boot = gPort.Boot;
    boot.AllocatePool = Real.AllocatePool;
    boot.FreePool = Real.FreePool;
    boot.CreateEvent = Real.CreateEvent;
    boot.CreateEventEx = Real.CreateEventEx;
    boot.RegisterProtocolNotify = Real.RegisterProtocolNotify;
    boot.HandleProtocol = HandleProtocol;
    boot.LocateHandleBuffer = Real.LocateHandleBuffer;
    boot.LocateProtocol = LocateProtocol;
}

void FillRuntimeServices(const uefi::EFI_RUNTIME_SERVICES& Real)
{
    EFI_RUNTIME_SERVICES& runtime = gPort.BootRuntime;
    runtime.GetVariable = Real.GetVariable;
    runtime.GetNextVariableName = Real.GetNextVariableName;
    runtime.SetVariable = Real.SetVariable;
    runtime.QueryVariableInfo = Real.QueryVariableInfo;
    runtime.GetTime = Real.GetTime;
    runtime.SetWakeupTime = Real.SetWakeupTime;
    gPort.SmmRuntime = {SmmGetVariable, SmmGetNextVariableName, SmmSetVariable,
                        SmmQueryVariableInfo, SmmGetTime,       SmmSetWakeupTime};
}

void FillSmst(const uefi::EFI_SMM_SYSTEM_TABLE2& Real)
{
    EFI_SMM_SYSTEM_TABLE2& smst = gPort.Smst;
    smst.SmmInstallConfigurationTable = InstallSmmConfigurationTable;
    smst.SmmAllocatePool = Real.SmmAllocatePool;
    smst.SmmFreePool = Real.SmmFreePool;
    smst.SmmAllocatePages = Real.SmmAllocatePages;
    smst.SmmFreePages = Real.SmmFreePages;
    smst.SmmInstallProtocolInterface = Real.SmmInstallProtocolInterface;
    smst.SmmLocateProtocol = Real.SmmLocateProtocol;
    smst.SmmRegisterProtocolNotify = Real.SmmRegisterProtocolNotify;
    smst.SmiManage = Real.SmiManage;
    smst.SmiHandlerRegister = Real.SmiHandlerRegister;
    smst.SmmFindConfigurationTable = FindSmmConfigurationTable;
}

// The HOB list as it is; the DXE services as the facade's table.
[[nodiscard]] EFI_STATUS FillSystemConfiguration(const uefi::EFI_SYSTEM_TABLE& Real)
{
    UINTN count = 0;
    for (UINTN i = 0; i < Real.NumberOfTableEntries && count < PORT_SYSTEM_TABLES; ++i) {
        const uefi::EFI_CONFIGURATION_TABLE& entry = Real.ConfigurationTable[i];
        if (CompareGuid(&entry.VendorGuid, &EFI_HOB_LIST_GUID)) {
            gPort.SystemTables[count++] = {entry.VendorGuid, entry.VendorTable};
        } else if (CompareGuid(&entry.VendorGuid, &EFI_DXE_SERVICES_TABLE_GUID)) {
            const auto* dxe = static_cast<const uefi::DXE_SERVICES*>(entry.VendorTable);
            if (dxe == nullptr || !HeaderIs(dxe->Hdr, uefi::DXE_SERVICES_SIGNATURE, uefi::DXE_SERVICES_MAJOR_REVISION,
                                            offsetof(uefi::DXE_SERVICES, GetMemorySpaceDescriptor) + sizeof(VOID*))) {
                return EFI_INCOMPATIBLE_VERSION;
            }
            gPort.Dxe.GetMemorySpaceDescriptor = dxe->GetMemorySpaceDescriptor;
            gPort.SystemTables[count++] = {entry.VendorGuid, &gPort.Dxe};
        }
    }
    gPort.System.NumberOfTableEntries = count;
    gPort.System.ConfigurationTable = gPort.SystemTables;
    return EFI_SUCCESS;
}

// SMM Base2 as the firmware offers it: in SMM, its SMM system table, checked.
[[nodiscard]] EFI_STATUS FindRealSmst(const uefi::EFI_BOOT_SERVICES& Boot)
{
    VOID* interface = nullptr;
    if (EFI_ERROR(Boot.LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, &interface)) || interface == nullptr) {
        return EFI_SUCCESS; // the driver finds no Base2 either and says so
    }
    gPort.RealBase2 = static_cast<uefi::EFI_SMM_BASE2_PROTOCOL*>(interface);
    BOOLEAN inSmm = FALSE;
    uefi::EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
    if (EFI_ERROR(gPort.RealBase2->InSmm(gPort.RealBase2, &inSmm)) || !inSmm ||
        EFI_ERROR(gPort.RealBase2->GetSmstLocation(gPort.RealBase2, &smst)) || smst == nullptr) {
        return EFI_SUCCESS;
    }
    if (!HeaderIs(smst->Hdr, uefi::SMM_SMST_SIGNATURE, uefi::SMM_SPECIFICATION_MAJOR_REVISION, sizeof(*smst))) {
        return EFI_INCOMPATIBLE_VERSION;
    }
    gPort.RealSmst = smst;
    FillSmst(*smst);
    return EFI_SUCCESS;
}

// Writes the variable services the driver replaced in Facade into Real.
void CopyBackVariableServices(const EFI_RUNTIME_SERVICES& Facade, const EFI_RUNTIME_SERVICES& Before,
                              uefi::EFI_RUNTIME_SERVICES* Real)
{
    if (Real == nullptr) {
        return;
    }
    if (Facade.GetVariable != Before.GetVariable) {
        Real->GetVariable = Facade.GetVariable;
    }
    if (Facade.GetNextVariableName != Before.GetNextVariableName) {
        Real->GetNextVariableName = Facade.GetNextVariableName;
    }
    if (Facade.SetVariable != Before.SetVariable) {
        Real->SetVariable = Facade.SetVariable;
    }
    if (Facade.QueryVariableInfo != Before.QueryVariableInfo) {
        Real->QueryVariableInfo = Facade.QueryVariableInfo;
    }
}

} // namespace

EFI_STATUS OpenPortFacade(uefi::EFI_SYSTEM_TABLE* SystemTable)
{
    ZeroMem(&gPort, sizeof(gPort));
    if (SystemTable == nullptr || SystemTable->BootServices == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const uefi::EFI_BOOT_SERVICES& boot = *SystemTable->BootServices;
    if (!HeaderIs(SystemTable->Hdr, uefi::EFI_SYSTEM_TABLE_SIGNATURE, 2, sizeof(*SystemTable)) ||
        !HeaderIs(boot.Hdr, uefi::EFI_BOOT_SERVICES_SIGNATURE, 2, sizeof(boot)) ||
        !RuntimeTableIs(SystemTable->RuntimeServices)) {
        return EFI_INCOMPATIBLE_VERSION;
    }
    gPort.RealSystem = SystemTable;
    FillBootServices(boot);
    FillRuntimeServices(*SystemTable->RuntimeServices);
    if (EFI_STATUS status = FillSystemConfiguration(*SystemTable); EFI_ERROR(status)) {
        return status;
    }
    if (EFI_STATUS status = FindRealSmst(boot); EFI_ERROR(status)) {
        return status;
    }
    if (gPort.RealSmst != nullptr && FindSmmConfigurationTable(&SMM_RUNTIME_SERVICES_TABLE_GUID) == nullptr &&
        RealSmmRuntime() != nullptr) {
        return EFI_INCOMPATIBLE_VERSION; // an SMM runtime-services table without its header
    }
    gPort.Base2 = {InSmm, GetSmstLocation};
    gPort.Access2 = {GetCapabilities};
    gPort.System.RuntimeServices = &gPort.BootRuntime;
    gPort.System.BootServices = &gPort.Boot;
    gPort.BootRuntimeBefore = gPort.BootRuntime;
    gPort.SmmRuntimeBefore = gPort.SmmRuntime;
    return EFI_SUCCESS;
}

void ClosePortFacade()
{
    CopyBackVariableServices(gPort.BootRuntime, gPort.BootRuntimeBefore, gPort.RealSystem->RuntimeServices);
    CopyBackVariableServices(gPort.SmmRuntime, gPort.SmmRuntimeBefore, RealSmmRuntime());
}
