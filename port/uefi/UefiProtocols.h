// The DXE services table, the Firmware Volume2 protocol, the Sx and
// power-button dispatch protocols and the two status-code protocols in the
// layout of the PI 1.8 specification (volumes 2, 3 and 4), x64 binding.
//
// The dispatch and status-code protocols and the GCD memory descriptor have
// the facade's layout already (the asserts below prove it), so the drivers
// take them as the firmware hands them out. The DXE services table and
// Firmware Volume2 are wider in the firmware and reach the drivers through
// the port's own facade copies.
#pragma once

#include "platform/DxeServices.h"
#include "platform/SmmSxDispatch.h"
#include "platform/StatusCode.h"
#include "port/uefi/UefiTables.h"

namespace uefi {

inline constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535F455844ull; // "DXE_SERV"
inline constexpr UINT32 DXE_SERVICES_MAJOR_REVISION = 1;

struct DXE_SERVICES {
    EFI_TABLE_HEADER Hdr;
    OPAQUE_SERVICE AddMemorySpace;
    OPAQUE_SERVICE AllocateMemorySpace;
    OPAQUE_SERVICE FreeMemorySpace;
    OPAQUE_SERVICE RemoveMemorySpace;
    EFI_STATUS(EFIAPI* GetMemorySpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                 EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);
    OPAQUE_SERVICE SetMemorySpaceAttributes;
    OPAQUE_SERVICE GetMemorySpaceMap;
    OPAQUE_SERVICE AddIoSpace;
    OPAQUE_SERVICE AllocateIoSpace;
    OPAQUE_SERVICE FreeIoSpace;
    OPAQUE_SERVICE RemoveIoSpace;
    OPAQUE_SERVICE GetIoSpaceDescriptor;
    OPAQUE_SERVICE GetIoSpaceMap;
    OPAQUE_SERVICE Dispatch;
    OPAQUE_SERVICE Schedule;
    OPAQUE_SERVICE Trust;
    OPAQUE_SERVICE ProcessFirmwareVolume;
    OPAQUE_SERVICE SetMemorySpaceCapabilities;
};
static_assert(offsetof(DXE_SERVICES, GetMemorySpaceDescriptor) == 0x38);
static_assert(sizeof(DXE_SERVICES) == 0xA8);

static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, BaseAddress) == 0x00);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Length) == 0x08);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, GcdMemoryType) == 0x20);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, ImageHandle) == 0x28);
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 0x38);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
    OPAQUE_SERVICE GetVolumeAttributes;
    OPAQUE_SERVICE SetVolumeAttributes;
    OPAQUE_SERVICE ReadFile;
    EFI_STATUS(EFIAPI* ReadSection)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                    EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                    UINTN* BufferSize, UINT32* AuthenticationStatus);
    OPAQUE_SERVICE WriteFile;
    OPAQUE_SERVICE GetNextFile;
    UINT32 KeySize;
    EFI_HANDLE ParentHandle;
    OPAQUE_SERVICE GetInfo;
    OPAQUE_SERVICE SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 0x18);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 0x30);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 0x38);
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 0x50);

// Register at 0x00, UnRegister at 0x08; the contexts are 32-bit enums.
static_assert(offsetof(EFI_SMM_SX_DISPATCH2_PROTOCOL, Register) == 0x00);
static_assert(offsetof(EFI_SMM_SX_DISPATCH2_PROTOCOL, UnRegister) == 0x08);
static_assert(offsetof(EFI_SMM_SX_REGISTER_CONTEXT, Phase) == 0x04 && sizeof(EFI_SMM_SX_REGISTER_CONTEXT) == 8);
static_assert(SxS3 == 3 && SxS4 == 4 && SxS5 == 5 && SxEntry == 0);
static_assert(offsetof(EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL, Register) == 0x00);
static_assert(offsetof(EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL, UnRegister) == 0x08);
static_assert(sizeof(EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT) == 4 && EfiPowerButtonEntry == 0);

// ReportStatusCode is the only member of both.
static_assert(offsetof(EFI_STATUS_CODE_RUNTIME_PROTOCOL, ReportStatusCode) == 0x00);
static_assert(offsetof(EFI_SMM_STATUS_CODE_PROTOCOL, ReportStatusCode) == 0x00);
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

} // namespace uefi
