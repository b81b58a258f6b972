// The simulated platform as a real UEFI/PI firmware presents it to an SMM
// driver image: the system table, boot and runtime services, the SMM system
// table, SMM Base2 and Access2, the DXE services and Firmware Volume2 in the
// layout of the UEFI and PI specifications (port/uefi/Uefi*.h), each member
// served by the HostPlatform's own tables. It is the inverse of the port
// layer: an image loaded from its .efi file starts through its real entry on
// these tables exactly as an SMM core would start it.
//
// The runtime-services tables forward each call to the platform's table of
// the moment; what an image writes into the real SMM runtime-services table
// (VarStoreSmm's variable services) becomes the platform's with
// TakeOverRuntimeServices. The configuration tables follow the platform's
// at every change, the SMM runtime-services and DXE services entries
// replaced by the real-layout ones. One instance at a time per process.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "host/platform/HostPlatform.h"
#include "host/platform/ProtocolBinding.h"
#include "port/uefi/UefiProtocols.h"
#include "port/uefi/UefiSmmTables.h"

namespace host {

class RealLayoutTables {
public:
    explicit RealLayoutTables(HostPlatform& platform);
    ~RealLayoutTables();
    RealLayoutTables(const RealLayoutTables&) = delete;
    RealLayoutTables& operator=(const RealLayoutTables&) = delete;

    uefi::EFI_SYSTEM_TABLE* SystemTable() { return &system_; }
    uefi::EFI_SMM_SYSTEM_TABLE2* Smst() { return &smst_; }
    uefi::EFI_RUNTIME_SERVICES* SmmRuntimeServices() { return &smmRuntime_; }

    // Copies the variable services an image wrote into the real runtime
    // tables into the platform's (facade) tables, so that host callers and
    // images reach the same functions.
    void TakeOverRuntimeServices();

    HostPlatform& Platform() { return platform_; }
    static RealLayoutTables& Current();

private:
    struct Volume {
        uefi::EFI_FIRMWARE_VOLUME2_PROTOCOL Real; // first: ReadSection gets &Real back
        EFI_FIRMWARE_VOLUME2_PROTOCOL* Facade;
    };

    void PublishSystemTables();
    void PublishSmmTables();
    static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface);
    static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
    static EFI_STATUS EFIAPI ReadSection(const uefi::EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                         EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                         UINTN* BufferSize, UINT32* AuthenticationStatus);

    HostPlatform& platform_;
    uefi::EFI_SYSTEM_TABLE system_{};
    uefi::EFI_BOOT_SERVICES boot_{};
    uefi::EFI_RUNTIME_SERVICES bootRuntime_{};
    uefi::EFI_RUNTIME_SERVICES smmRuntime_{};
    uefi::EFI_SMM_SYSTEM_TABLE2 smst_{};
    uefi::DXE_SERVICES dxe_{};
    ProtocolBinding<uefi::EFI_SMM_BASE2_PROTOCOL, RealLayoutTables> base2_{};
    ProtocolBinding<uefi::EFI_SMM_ACCESS2_PROTOCOL, RealLayoutTables> access2_{};
    std::vector<uefi::EFI_CONFIGURATION_TABLE> systemTables_;
    std::vector<uefi::EFI_CONFIGURATION_TABLE> smmTables_;
    std::map<EFI_FIRMWARE_VOLUME2_PROTOCOL*, std::unique_ptr<Volume>> volumes_;
    UINTN cpuSaveStateSize_ = 0;
    VOID* cpuSaveState_ = nullptr;
};

} // namespace host
