// The UEFI system table, boot services and runtime services in the layout the
// UEFI 2.10 specification gives them (chapter 4), as a real firmware hands
// them to an image entry. The facade's tables of the same names (platform/)
// hold only what the drivers call, in an order of their own; these are the
// tables port/uefi reads them from. Members the drivers never call are
// opaque pointers. Offsets are those of the x64 binding.
#pragma once

#include <stddef.h>

#include "platform/BootServices.h"

namespace uefi {

using ::EFI_GUID;
using ::EFI_HANDLE;
using ::EFI_STATUS;

struct EFI_TABLE_HEADER {
    UINT64 Signature;
    UINT32 Revision;   // major << 16 | minor
    UINT32 HeaderSize; // the whole table, header included
    UINT32 CRC32;
    UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 0x08);
static_assert(offsetof(EFI_TABLE_HEADER, HeaderSize) == 0x0C);

inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;     // "IBI SYST"
inline constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544F4F42ull;    // "BOOTSERV"
inline constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544E5552ull; // "RUNTSERV"
// The drivers need nothing newer than UEFI 2.0 (CreateEventEx); 2.10 is what
// they were written against.
inline constexpr UINT32 EFI_2_00_SYSTEM_TABLE_REVISION = (2u << 16) | 0;
inline constexpr UINT32 EFI_2_100_SYSTEM_TABLE_REVISION = (2u << 16) | 100;

using OPAQUE_SERVICE = VOID*;

struct EFI_BOOT_SERVICES {
    EFI_TABLE_HEADER Hdr;
    OPAQUE_SERVICE RaiseTPL;
    OPAQUE_SERVICE RestoreTPL;
    OPAQUE_SERVICE AllocatePages;
    OPAQUE_SERVICE FreePages;
    OPAQUE_SERVICE GetMemoryMap;
    EFI_STATUS(EFIAPI* AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
    EFI_STATUS(EFIAPI* FreePool)(VOID* Buffer);
    EFI_STATUS(EFIAPI* CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    VOID* NotifyContext, EFI_EVENT* Event);
    OPAQUE_SERVICE SetTimer;
    OPAQUE_SERVICE WaitForEvent;
    OPAQUE_SERVICE SignalEvent;
    OPAQUE_SERVICE CloseEvent;
    OPAQUE_SERVICE CheckEvent;
    OPAQUE_SERVICE InstallProtocolInterface;
    OPAQUE_SERVICE ReinstallProtocolInterface;
    OPAQUE_SERVICE UninstallProtocolInterface;
    EFI_STATUS(EFIAPI* HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface);
    VOID* Reserved;
    EFI_STATUS(EFIAPI* RegisterProtocolNotify)(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration);
    OPAQUE_SERVICE LocateHandle;
    OPAQUE_SERVICE LocateDevicePath;
    OPAQUE_SERVICE InstallConfigurationTable;
    OPAQUE_SERVICE LoadImage;
    OPAQUE_SERVICE StartImage;
    OPAQUE_SERVICE Exit;
    OPAQUE_SERVICE UnloadImage;
    OPAQUE_SERVICE ExitBootServices;
    OPAQUE_SERVICE GetNextMonotonicCount;
    OPAQUE_SERVICE Stall;
    OPAQUE_SERVICE SetWatchdogTimer;
    OPAQUE_SERVICE ConnectController;
    OPAQUE_SERVICE DisconnectController;
    OPAQUE_SERVICE OpenProtocol;
    OPAQUE_SERVICE CloseProtocol;
    OPAQUE_SERVICE OpenProtocolInformation;
    OPAQUE_SERVICE ProtocolsPerHandle;
    EFI_STATUS(EFIAPI* LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                           VOID* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
    EFI_STATUS(EFIAPI* LocateProtocol)(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
    OPAQUE_SERVICE InstallMultipleProtocolInterfaces;
    OPAQUE_SERVICE UninstallMultipleProtocolInterfaces;
    OPAQUE_SERVICE CalculateCrc32;
    OPAQUE_SERVICE CopyMem;
    OPAQUE_SERVICE SetMem;
    EFI_STATUS(EFIAPI* CreateEventEx)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                      const VOID* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event);
};
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x50);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x98);
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 0xA8);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 0x138);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170);
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178);

struct EFI_RUNTIME_SERVICES {
    EFI_TABLE_HEADER Hdr;
    EFI_GET_TIME GetTime;
    OPAQUE_SERVICE SetTime;
    OPAQUE_SERVICE GetWakeupTime;
    EFI_SET_WAKEUP_TIME SetWakeupTime;
    OPAQUE_SERVICE SetVirtualAddressMap;
    OPAQUE_SERVICE ConvertPointer;
    EFI_GET_VARIABLE GetVariable;
    EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
    EFI_SET_VARIABLE SetVariable;
    OPAQUE_SERVICE GetNextHighMonotonicCount;
    OPAQUE_SERVICE ResetSystem;
    OPAQUE_SERVICE UpdateCapsule;
    OPAQUE_SERVICE QueryCapsuleCapabilities;
    EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 0x18);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetWakeupTime) == 0x30);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x48);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetNextVariableName) == 0x50);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x58);
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 0x80);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x88);

struct EFI_CONFIGURATION_TABLE {
    EFI_GUID VendorGuid;
    VOID* VendorTable;
};
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 0x10);
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 0x18);

struct EFI_SYSTEM_TABLE {
    EFI_TABLE_HEADER Hdr;
    CHAR16* FirmwareVendor;
    UINT32 FirmwareRevision;
    EFI_HANDLE ConsoleInHandle;
    VOID* ConIn;
    EFI_HANDLE ConsoleOutHandle;
    VOID* ConOut;
    EFI_HANDLE StandardErrorHandle;
    VOID* StdErr;
    EFI_RUNTIME_SERVICES* RuntimeServices;
    EFI_BOOT_SERVICES* BootServices;
    UINTN NumberOfTableEntries;
    EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x68);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x78);

} // namespace uefi
