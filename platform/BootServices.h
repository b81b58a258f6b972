// The boot-services, runtime-services and system tables, trimmed to the members
// the drivers call. Signatures follow the UEFI specification; member order is
// this facade's own, so a firmware port fills these tables from the real ones.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

// The values count up from 0 and are passed to the firmware as numbers, so the order must not
// change: EfiBootServicesData is 4 and EfiRuntimeServicesData is 6.
enum EFI_MEMORY_TYPE : UINT32 {
    EfiReservedMemoryType,
    EfiLoaderCode,
    EfiLoaderData,
    EfiBootServicesCode,
    EfiBootServicesData,
    EfiRuntimeServicesCode,
    EfiRuntimeServicesData,
};

enum EFI_ALLOCATE_TYPE : UINT32 {
    AllocateAnyPages,
    AllocateMaxAddress,
    AllocateAddress,
};

// Selects which arguments of LocateHandleBuffer count: ByProtocol uses Protocol, ByRegisterNotify
// uses SearchKey, and AllHandles uses neither.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
    AllHandles,
    ByRegisterNotify,
    ByProtocol,
};

enum EFI_INTERFACE_TYPE : UINT32 {
    EFI_NATIVE_INTERFACE,
};

inline constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// Higher levels interrupt lower ones, so a notification at TPL_NOTIFY can run in the middle of one
// at TPL_CALLBACK.
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;

using EFI_EVENT_NOTIFY = VOID(EFIAPI*)(EFI_EVENT Event, VOID* Context);

struct EFI_BOOT_SERVICES {
    // The caller owns the returned buffer and releases it with FreePool.
    EFI_STATUS(EFIAPI* AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
    EFI_STATUS(EFIAPI* FreePool)(VOID* Buffer);
    EFI_STATUS(EFIAPI* CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    VOID* NotifyContext, EFI_EVENT* Event);
    // An event created with an EventGroup is signalled together with the other events of that
    // group.
    EFI_STATUS(EFIAPI* CreateEventEx)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                      const VOID* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event);
    // Signals Event for later installations only, so an interface that is already present has to
    // be looked up separately. Registration then serves as the search key for the new ones.
    EFI_STATUS(EFIAPI* RegisterProtocolNotify)(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration);
    EFI_STATUS(EFIAPI* HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface);
    // The firmware allocates the handle array, and the caller frees it with FreePool.
    EFI_STATUS(EFIAPI* LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                           VOID* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
    // Returns the first match; a null Registration searches all installed instances.
    EFI_STATUS(EFIAPI* LocateProtocol)(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
};

using EFI_GET_VARIABLE = EFI_STATUS(EFIAPI*)(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes,
                                             UINTN* DataSize, VOID* Data);
using EFI_GET_NEXT_VARIABLE_NAME = EFI_STATUS(EFIAPI*)(UINTN* VariableNameSize, CHAR16* VariableName,
                                                       EFI_GUID* VendorGuid);
using EFI_SET_VARIABLE = EFI_STATUS(EFIAPI*)(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, VOID* Data);
using EFI_QUERY_VARIABLE_INFO = EFI_STATUS(EFIAPI*)(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                                    UINT64* RemainingVariableStorageSize,
                                                    UINT64* MaximumVariableSize);

// Time of day as the real-time clock keeps it (UEFI specification 8.3).
struct EFI_TIME {
    UINT16 Year;   // 1900 - 9999
    UINT8 Month;   // 1 - 12
    UINT8 Day;     // 1 - 31
    UINT8 Hour;    // 0 - 23
    UINT8 Minute;  // 0 - 59
    UINT8 Second;  // 0 - 59
    // Fills byte 7, so that Nanosecond falls on offset 8.
    UINT8 Pad1;
    UINT32 Nanosecond;
    INT16 TimeZone; // minutes from UTC, -1440 to 1440, or EFI_UNSPECIFIED_TIMEZONE
    // A bit mask, not a flag: bit 0 says the time is subject to daylight saving, bit 1 that it has
    // been adjusted for it.
    UINT8 Daylight;
    UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
// 2047 lies outside -1440 to 1440, so it cannot be mistaken for a real offset.
inline constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;

// Resolution is in counts per second, 1 for a clock that ticks once a second. Accuracy is in
// millionths of a part per million, so 50 ppm reads 50,000,000.
struct EFI_TIME_CAPABILITIES {
    UINT32 Resolution;
    UINT32 Accuracy;
    BOOLEAN SetsToZero;
};

using EFI_GET_TIME = EFI_STATUS(EFIAPI*)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
using EFI_SET_WAKEUP_TIME = EFI_STATUS(EFIAPI*)(BOOLEAN Enable, EFI_TIME* Time);

struct EFI_RUNTIME_SERVICES {
    EFI_GET_VARIABLE GetVariable;
    EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
    EFI_SET_VARIABLE SetVariable;
    EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
    EFI_GET_TIME GetTime;
    EFI_SET_WAKEUP_TIME SetWakeupTime;
};

// VendorGuid tells what VendorTable points to, so compare it before casting the pointer.
struct EFI_CONFIGURATION_TABLE {
    EFI_GUID VendorGuid;
    VOID* VendorTable;
};

struct EFI_SYSTEM_TABLE {
    EFI_RUNTIME_SERVICES* RuntimeServices;
    EFI_BOOT_SERVICES* BootServices;
    // Length of the ConfigurationTable array, which has no end marker; a search must stop at this
    // count.
    UINTN NumberOfTableEntries;
    EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
