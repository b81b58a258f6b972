// DXE services and the firmware-volume protocol (PI specification, volume 2/3),
// trimmed to what the drivers call.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

// One region of the address map, Length bytes from BaseAddress. The caller owns the structure and
// GetMemorySpaceDescriptor fills it in.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
    EFI_PHYSICAL_ADDRESS BaseAddress;
    UINT64 Length;
    UINT64 Capabilities;
    UINT64 Attributes;
    UINT32 GcdMemoryType;
    EFI_HANDLE ImageHandle;
    EFI_HANDLE DeviceHandle;
};

struct DXE_SERVICES {
    EFI_STATUS(EFIAPI* GetMemorySpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                 EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);
};

using EFI_SECTION_TYPE = UINT8;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
    // SectionInstance counts from zero among the file's sections of that type. With *Buffer null
    // on entry the service allocates the buffer and the caller frees it; otherwise *BufferSize
    // gives its capacity.
    EFI_STATUS(EFIAPI* ReadSection)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                    EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                    UINTN* BufferSize, UINT32* AuthenticationStatus);
};
