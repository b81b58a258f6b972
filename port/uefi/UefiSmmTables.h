// The SMM system table and the SMM Base2 and SMM Access2 protocols in the
// layout of the PI 1.8 specification, volume 4, x64 binding.
#pragma once

#include "platform/SmmServices.h"
#include "port/uefi/UefiTables.h"

namespace uefi {

inline constexpr UINT64 SMM_SMST_SIGNATURE = 0x54534D53ull; // "SMST"
// EFI_SMM_SYSTEM_TABLE2 arrived with PI 1.1; its major revision is 1.
inline constexpr UINT32 SMM_SPECIFICATION_MAJOR_REVISION = 1;

struct EFI_SMM_SYSTEM_TABLE2;

struct EFI_SMM_IO_ACCESS2 {
    OPAQUE_SERVICE Read;
    OPAQUE_SERVICE Write;
};

struct EFI_SMM_CPU_IO2_PROTOCOL {
    EFI_SMM_IO_ACCESS2 Mem;
    EFI_SMM_IO_ACCESS2 Io;
};
static_assert(sizeof(EFI_SMM_CPU_IO2_PROTOCOL) == 0x20);

struct EFI_SMM_SYSTEM_TABLE2 {
    EFI_TABLE_HEADER Hdr;
    CHAR16* SmmFirmwareVendor;
    UINT32 SmmFirmwareRevision;
    EFI_STATUS(EFIAPI* SmmInstallConfigurationTable)(const EFI_SMM_SYSTEM_TABLE2* SystemTable,
                                                     const EFI_GUID* Guid, VOID* Table, UINTN TableSize);
    EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
    EFI_STATUS(EFIAPI* SmmAllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
    EFI_STATUS(EFIAPI* SmmFreePool)(VOID* Buffer);
    EFI_STATUS(EFIAPI* SmmAllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS* Memory);
    EFI_STATUS(EFIAPI* SmmFreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
    OPAQUE_SERVICE SmmStartupThisAp;
    UINTN CurrentlyExecutingCpu;
    UINTN NumberOfCpus;
    UINTN* CpuSaveStateSize;
    VOID** CpuSaveState;
    UINTN NumberOfTableEntries;
    EFI_CONFIGURATION_TABLE* SmmConfigurationTable;
    EFI_STATUS(EFIAPI* SmmInstallProtocolInterface)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType, VOID* Interface);
    OPAQUE_SERVICE SmmUninstallProtocolInterface;
    OPAQUE_SERVICE SmmHandleProtocol;
    EFI_STATUS(EFIAPI* SmmRegisterProtocolNotify)(const EFI_GUID* Protocol, EFI_SMM_NOTIFY_FN Function,
                                                  VOID** Registration);
    OPAQUE_SERVICE SmmLocateHandle;
    EFI_STATUS(EFIAPI* SmmLocateProtocol)(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
    EFI_STATUS(EFIAPI* SmiManage)(const EFI_GUID* HandlerType, const VOID* Context, VOID* CommBuffer,
                                  UINTN* CommBufferSize);
    EFI_STATUS(EFIAPI* SmiHandlerRegister)(EFI_SMM_HANDLER_ENTRY_POINT2 Handler, const EFI_GUID* HandlerType,
                                           EFI_HANDLE* DispatchHandle);
    OPAQUE_SERVICE SmiHandlerUnRegister;
};
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallConfigurationTable) == 0x28);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo) == 0x30);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 0x50);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFreePool) == 0x58);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePages) == 0x60);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFreePages) == 0x68);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, CurrentlyExecutingCpu) == 0x78);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfCpus) == 0x80);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries) == 0x98);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmConfigurationTable) == 0xA0);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 0xA8);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmRegisterProtocolNotify) == 0xC0);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 0xD0);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmiManage) == 0xD8);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerRegister) == 0xE0);
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE2) == 0xF0);

struct EFI_SMM_BASE2_PROTOCOL {
    EFI_STATUS(EFIAPI* InSmm)(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram);
    EFI_STATUS(EFIAPI* GetSmstLocation)(const EFI_SMM_BASE2_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE2** Smst);
};
static_assert(offsetof(EFI_SMM_BASE2_PROTOCOL, InSmm) == 0x00);
static_assert(offsetof(EFI_SMM_BASE2_PROTOCOL, GetSmstLocation) == 0x08);

struct EFI_SMM_ACCESS2_PROTOCOL {
    EFI_STATUS(EFIAPI* Open)(EFI_SMM_ACCESS2_PROTOCOL* This);
    EFI_STATUS(EFIAPI* Close)(EFI_SMM_ACCESS2_PROTOCOL* This);
    EFI_STATUS(EFIAPI* Lock)(EFI_SMM_ACCESS2_PROTOCOL* This);
    EFI_STATUS(EFIAPI* GetCapabilities)(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* SmramMapSize,
                                        EFI_SMRAM_DESCRIPTOR* SmramMap);
    BOOLEAN LockState;
    BOOLEAN OpenState;
};
static_assert(offsetof(EFI_SMM_ACCESS2_PROTOCOL, Open) == 0x00);
static_assert(offsetof(EFI_SMM_ACCESS2_PROTOCOL, Close) == 0x08);
static_assert(offsetof(EFI_SMM_ACCESS2_PROTOCOL, Lock) == 0x10);
static_assert(offsetof(EFI_SMM_ACCESS2_PROTOCOL, GetCapabilities) == 0x18);
static_assert(offsetof(EFI_SMM_ACCESS2_PROTOCOL, LockState) == 0x20);
static_assert(offsetof(EFI_SMM_ACCESS2_PROTOCOL, OpenState) == 0x21);

// EFI_SMRAM_DESCRIPTOR has the same 32-byte layout in the facade.
static_assert(offsetof(EFI_SMRAM_DESCRIPTOR, CpuStart) == 0x08);
static_assert(offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalSize) == 0x10);
static_assert(offsetof(EFI_SMRAM_DESCRIPTOR, RegionState) == 0x18);

} // namespace uefi
