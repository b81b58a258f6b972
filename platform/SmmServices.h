// The SMM system table and the SMM Base2 / Access2 protocols (PI specification,
// volume 4), trimmed to what the drivers call.
#pragma once

#include "platform/BootServices.h"

using EFI_SMM_NOTIFY_FN = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, VOID* Interface, EFI_HANDLE Handle);
using EFI_SMM_HANDLER_ENTRY_POINT2 = EFI_STATUS(EFIAPI*)(EFI_HANDLE DispatchHandle, const VOID* Context,
                                                         VOID* CommBuffer, UINTN* CommBufferSize);

struct EFI_SMM_SYSTEM_TABLE2 {
    EFI_STATUS(EFIAPI* SmmInstallConfigurationTable)(const EFI_SMM_SYSTEM_TABLE2* SystemTable,
                                                     const EFI_GUID* Guid, VOID* Table, UINTN TableSize);
    EFI_STATUS(EFIAPI* SmmAllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
    EFI_STATUS(EFIAPI* SmmFreePool)(VOID* Buffer);
    EFI_STATUS(EFIAPI* SmmAllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS* Memory);
    EFI_STATUS(EFIAPI* SmmFreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
    EFI_STATUS(EFIAPI* SmmInstallProtocolInterface)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType, VOID* Interface);
    EFI_STATUS(EFIAPI* SmmLocateProtocol)(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
    EFI_STATUS(EFIAPI* SmmRegisterProtocolNotify)(const EFI_GUID* Protocol, EFI_SMM_NOTIFY_FN Function,
                                                  VOID** Registration);
    EFI_STATUS(EFIAPI* SmiManage)(const EFI_GUID* HandlerType, const VOID* Context, VOID* CommBuffer,
                                  UINTN* CommBufferSize);
    EFI_STATUS(EFIAPI* SmiHandlerRegister)(EFI_SMM_HANDLER_ENTRY_POINT2 Handler, const EFI_GUID* HandlerType,
                                           EFI_HANDLE* DispatchHandle);
    // The SMM configuration table's entry for Guid, or null, as the table
    // stands at the time of the call: other SMM drivers install tables at any
    // time, and the firmware's array moves when it grows.
    VOID*(EFIAPI* SmmFindConfigurationTable)(const EFI_GUID* Guid);
};

inline constexpr UINTN EFI_PAGE_SIZE = 4096;
// Rounds up to whole pages: 0 gives 0, 1 and 4096 give 1, 4097 gives 2. The size must not exceed
// 2^64 - 4096, or the addition wraps.
constexpr UINTN EFI_SIZE_TO_PAGES(UINTN size) { return (size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE; }

struct EFI_SMM_BASE2_PROTOCOL {
    // The answer arrives in *InSmram; the returned status only tells whether the query worked.
    EFI_STATUS(EFIAPI* InSmm)(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram);
    EFI_STATUS(EFIAPI* GetSmstLocation)(const EFI_SMM_BASE2_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE2** Smst);
};

// One SMRAM range as reported by SMM Access2: 32 bytes.
struct EFI_SMRAM_DESCRIPTOR {
    // With PhysicalSize this forms the range that IsInSmram and RangeOutsideSmram test; neither
    // reads CpuStart or RegionState.
    EFI_PHYSICAL_ADDRESS PhysicalStart;
    EFI_PHYSICAL_ADDRESS CpuStart;
    UINT64 PhysicalSize;
    UINT64 RegionState;
};
// The ranges are walked as an array, so a different size would misplace each entry after the
// first.
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32);

struct EFI_SMM_ACCESS2_PROTOCOL {
    // SmramMapSize is in bytes: the capacity on entry, the size of the map on return. A map too
    // small yields EFI_BUFFER_TOO_SMALL and the needed size. Divide by 32 for the number of
    // ranges, so 96 bytes hold 3.
    EFI_STATUS(EFIAPI* GetCapabilities)(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* SmramMapSize,
                                        EFI_SMRAM_DESCRIPTOR* SmramMap);
};
