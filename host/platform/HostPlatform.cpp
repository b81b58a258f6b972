#include "host/platform/HostPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/platform/PlatformContextSetup.h"
#include "platform/Guids.h"

namespace host {

namespace {

// Not owned: constructors and Activate() set it, and the destructor of the platform it points to
// clears it.
HostPlatform* CurrentPlatform = nullptr;

HostPlatform& Here() { return HostPlatform::Current(); }

// Boot services.

EFI_STATUS EFIAPI BootAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer)
{
    return Here().Pool().Allocate(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI BootFreePool(VOID* Buffer) { return Here().Pool().Free(Buffer); }

EFI_STATUS EFIAPI BootCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID* NotifyContext,
                                  EFI_EVENT* Event)
{
    return Here().Events().Create(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

// The const_cast only bridges the two signatures, since the event record stores a plain VOID* for
// its notify function. A null EventGroup makes this the same request as BootCreateEvent.
EFI_STATUS EFIAPI BootCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const VOID* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event)
{
    return Here().Events().Create(Type, NotifyTpl, NotifyFunction, const_cast<VOID*>(NotifyContext), EventGroup,
                                  Event);
}

// Turns a protocol installation into an event signal. The callback captures this platform instead
// of calling Here() later, so the event is signalled in the BootEvents that knows it even if
// another platform has become current by then.
EFI_STATUS EFIAPI BootRegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration)
{
    HostPlatform& platform = Here();
    if (Protocol == nullptr || Registration == nullptr || !platform.Events().IsEvent(Event)) {
        return EFI_INVALID_PARAMETER;
    }
    *Registration = platform.BootProtocols().RegisterNotify(
        *Protocol, [&platform, Event](const EFI_GUID&, EFI_HANDLE, VOID*) { platform.Events().Signal(Event); });
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootHandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface)
{
    return Here().BootProtocols().HandleProtocol(Handle, Protocol, Interface);
}

// ByProtocol only: the drivers look for firmware-volume handles this way.
EFI_STATUS EFIAPI BootLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, VOID*,
                                         UINTN* NoHandles, EFI_HANDLE** Buffer)
{
    // Null pointers are tested before the search type, so a null Protocol gives
    // EFI_INVALID_PARAMETER for other search types too. The outputs stay untouched on both of
    // these early returns; later failures leave them as 0 and null.
    if (NoHandles == nullptr || Buffer == nullptr || Protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (SearchType != ByProtocol) {
        return EFI_UNSUPPORTED;
    }
    HostPlatform& platform = Here();
    std::vector<EFI_HANDLE> handles = platform.BootProtocols().HandlesWith(*Protocol);
    *NoHandles = 0;
    *Buffer = nullptr;
    if (handles.empty()) {
        return EFI_NOT_FOUND;
    }
    VOID* buffer = nullptr;
    // The array comes from the boot pool because the caller owns it and releases it with FreePool.
    // Three handles of 8 bytes each take a 24-byte block.
    EFI_STATUS status = platform.Pool().Allocate(EfiBootServicesData, handles.size() * sizeof(EFI_HANDLE), &buffer);
    if (EFI_ERROR(status)) {
        return status;
    }
    std::memcpy(buffer, handles.data(), handles.size() * sizeof(EFI_HANDLE));
    *NoHandles = handles.size();
    *Buffer = static_cast<EFI_HANDLE*>(buffer);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootLocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface)
{
    return Here().BootProtocols().Locate(Protocol, Registration, Interface);
}

// Runtime services before any variable driver took them over.

EFI_STATUS EFIAPI NoGetVariable(CHAR16*, EFI_GUID*, UINT32*, UINTN*, VOID*) { return EFI_NOT_FOUND; }
// EFI_NOT_FOUND is also how an enumeration ends, so a caller walking the names sees an empty
// store, not a failure.
EFI_STATUS EFIAPI NoGetNextVariableName(UINTN*, CHAR16*, EFI_GUID*) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI NoSetVariable(CHAR16*, EFI_GUID*, UINT32, UINTN, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoQueryVariableInfo(UINT32, UINT64*, UINT64*, UINT64*) { return EFI_UNSUPPORTED; }
// A board without a real-time clock model.
EFI_STATUS EFIAPI NoGetTime(EFI_TIME*, EFI_TIME_CAPABILITIES*) { return EFI_DEVICE_ERROR; }
EFI_STATUS EFIAPI NoSetWakeupTime(BOOLEAN, EFI_TIME*) { return EFI_UNSUPPORTED; }

// Copied by value into the boot-time and the SMM table, so replacing an entry in one leaves the
// other on its default. The functions are matched to the fields by position and must keep the
// order of EFI_RUNTIME_SERVICES.
constexpr EFI_RUNTIME_SERVICES DefaultRuntimeServices = {NoGetVariable, NoGetNextVariableName, NoSetVariable,
                                                         NoQueryVariableInfo, NoGetTime, NoSetWakeupTime};

// SMM system table.

EFI_STATUS EFIAPI SmmInstallConfigurationTable(const EFI_SMM_SYSTEM_TABLE2* SystemTable, const EFI_GUID* Guid,
                                               VOID* Table, UINTN)
{
    // The caller names the table it wants changed. One that belongs to a platform other than the
    // current one is refused, because the install below would otherwise alter the wrong
    // configuration table. The unnamed size argument is ignored; just the pointer is recorded.
    HostPlatform& platform = Here();
    if (SystemTable != platform.Smst()) {
        return EFI_INVALID_PARAMETER;
    }
    return platform.SmmConfiguration().Install(Guid, Table);
}

VOID* EFIAPI SmmFindConfigurationTable(const EFI_GUID* Guid)
{
    return Guid == nullptr ? nullptr : Here().SmmConfiguration().Find(*Guid);
}

// Served from SMRAM, apart from the boot pool. A block obtained here and passed to BootFreePool is
// not in that pool's map, so it comes back as EFI_INVALID_PARAMETER and counts as a bad free.
EFI_STATUS EFIAPI SmmAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer)
{
    return Here().Smram().AllocatePool(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI SmmFreePool(VOID* Buffer) { return Here().Smram().FreePool(Buffer); }

EFI_STATUS EFIAPI SmmAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS* Memory)
{
    return Here().Smram().AllocatePages(Type, MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI SmmFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) { return Here().Smram().FreePages(Memory, Pages); }

EFI_STATUS EFIAPI SmmInstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                              EFI_INTERFACE_TYPE InterfaceType, VOID* Interface)
{
    // The interface type is checked here and then dropped, as the database's Install takes no such
    // argument.
    if (InterfaceType != EFI_NATIVE_INTERFACE) {
        return EFI_INVALID_PARAMETER;
    }
    return Here().SmmProtocols().Install(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI SmmLocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface)
{
    return Here().SmmProtocols().Locate(Protocol, Registration, Interface);
}

// The PI SMM core calls the function for installations after the
// registration only; the function's status is ignored.
EFI_STATUS EFIAPI SmmRegisterProtocolNotify(const EFI_GUID* Protocol, EFI_SMM_NOTIFY_FN Function,
                                            VOID** Registration)
{
    // Function is checked now because the callback calls it unconditionally at a later
    // installation. The callback also reorders its arguments: the database passes handle then
    // interface, while the SMM notify function takes interface then handle. Both are untyped
    // pointers, so the compiler would not catch a swap.
    if (Protocol == nullptr || Function == nullptr || Registration == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *Registration = Here().SmmProtocols().RegisterNotify(
        *Protocol,
        [Function](const EFI_GUID& protocol, EFI_HANDLE handle, VOID* interface) { Function(&protocol, interface, handle); });
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmiManage(const EFI_GUID* HandlerType, const VOID* Context, VOID* CommBuffer, UINTN* CommBufferSize)
{
    return Here().Smi().Manage(HandlerType, Context, CommBuffer, CommBufferSize);
}

EFI_STATUS EFIAPI SmiHandlerRegister(EFI_SMM_HANDLER_ENTRY_POINT2 Handler, const EFI_GUID* HandlerType,
                                     EFI_HANDLE* DispatchHandle)
{
    return Here().Smi().Register(Handler, HandlerType, DispatchHandle);
}

// DXE services.

EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor)
{
    return Here().MemorySpace().Describe(BaseAddress, Descriptor);
}

// For set-up steps that have no caller to return a status to. Warning codes pass, since EFI_ERROR
// is true for error codes only.
void Check(EFI_STATUS status, const char* what)
{
    if (EFI_ERROR(status)) {
        std::fprintf(stderr, "HostPlatform: %s failed (0x%llX)\n", what, static_cast<unsigned long long>(status));
        std::abort();
    }
}

} // namespace

HostPlatform::HostPlatform(const HostPlatformOptions& options)
    : smram_(options.SmramSize),
      bootServices_{BootAllocatePool,       BootFreePool,       BootCreateEvent,        BootCreateEventEx,
                    BootRegisterProtocolNotify, BootHandleProtocol, BootLocateHandleBuffer, BootLocateProtocol},
      bootRuntimeServices_(DefaultRuntimeServices),
      smmRuntimeServices_(DefaultRuntimeServices),
      systemTable_{&bootRuntimeServices_, &bootServices_, 0, nullptr},
      smst_{::host::SmmInstallConfigurationTable,
            ::host::SmmAllocatePool,
            ::host::SmmFreePool,
            ::host::SmmAllocatePages,
            ::host::SmmFreePages,
            ::host::SmmInstallProtocolInterface,
            ::host::SmmLocateProtocol,
            ::host::SmmRegisterProtocolNotify,
            ::host::SmiManage,
            ::host::SmiHandlerRegister,
            ::host::SmmFindConfigurationTable},
      dxeServices_{GetMemorySpaceDescriptor},
      systemConfiguration_(&systemTable_.NumberOfTableEntries, &systemTable_.ConfigurationTable),
      smmConfiguration_(&smmTableCount_, &smmTables_),
      base2_(&smst_),
      access2_(smram_),
      timer_(options.PmTimerTicksPerRead)
{
    Activate();
    timer_.AttachTo(bus_);
    imageHandle_ = bootProtocols_.NewHandle();

    EFI_HANDLE handle = nullptr;
    Check(InstallBootProtocol(&handle, EFI_SMM_BASE2_PROTOCOL_GUID, base2_.Protocol()), "SMM Base2");
    handle = nullptr;
    Check(InstallBootProtocol(&handle, EFI_SMM_ACCESS2_PROTOCOL_GUID, access2_.Protocol()), "SMM Access2");
    handle = nullptr;
    Check(InstallBootProtocol(&handle, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, statusCodes_.RuntimeProtocol()),
          "status-code runtime protocol");
    handle = nullptr;
    Check(InstallSmmProtocol(&handle, EFI_SMM_STATUS_CODE_PROTOCOL_GUID, statusCodes_.SmmProtocol()),
          "SMM status-code protocol");
    handle = nullptr;
    Check(InstallSmmProtocol(&handle, BOARD_IO_PROTOCOL_GUID, bus_.Protocol()), "board I/O");

    Check(systemConfiguration_.Install(&EFI_DXE_SERVICES_TABLE_GUID, &dxeServices_), "DXE services table");
    if (options.PublishSmmRuntimeServices) {
        Check(smmConfiguration_.Install(&SMM_RUNTIME_SERVICES_TABLE_GUID, &smmRuntimeServices_),
              "SMM runtime-services table");
    }
}

HostPlatform::~HostPlatform()
{
    // If platform A is built, then B, destroying A leaves B current. Destroying B instead leaves
    // none, and A has to be activated again.
    if (CurrentPlatform == this) {
        CurrentPlatform = nullptr;
    }
}

void HostPlatform::Activate() { CurrentPlatform = this; }

// A reference cannot express absence, so callers that can do without a platform ask HasCurrent()
// first.
HostPlatform& HostPlatform::Current()
{
    if (CurrentPlatform == nullptr) {
        std::fprintf(stderr, "HostPlatform: a UEFI table entry was called with no current platform\n");
        std::abort();
    }
    return *CurrentPlatform;
}

bool HostPlatform::HasCurrent() { return CurrentPlatform != nullptr; }

// Uses this object's database directly, so it works on this platform even while another one is
// current.
EFI_STATUS HostPlatform::InstallBootProtocol(EFI_HANDLE* handle, const EFI_GUID& protocol, VOID* interface)
{
    return bootProtocols_.Install(handle, &protocol, interface);
}

EFI_STATUS HostPlatform::InstallSmmProtocol(EFI_HANDLE* handle, const EFI_GUID& protocol, VOID* interface)
{
    return smmProtocols_.Install(handle, &protocol, interface);
}

VOID* HostPlatform::InstallHobList(std::span<const std::uint8_t> bytes)
{
    VOID* list = nullptr;
    // A list larger than BootPool::MaxAllocation aborts here. An empty one still receives a
    // one-byte block, so the published pointer is not null.
    Check(pool_.Allocate(EfiBootServicesData, bytes.size(), &list), "HOB list allocation");
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(list, bytes.data(), bytes.size());
    }
    Check(systemConfiguration_.Install(&EFI_HOB_LIST_GUID, list), "HOB list table");
    // The old list is freed only after the table entry points to the new one, so the entry never
    // refers to released memory. On the first call there is nothing to free.
    if (hobList_ != nullptr) {
        pool_.Free(hobList_);
    }
    hobList_ = list;
    return list;
}

VOID* HostPlatform::InstallHobList(const HobListBuilder& builder)
{
    // The list holds its own address, so it is built for the buffer it lands in.
    VOID* list = InstallHobList(std::vector<std::uint8_t>(builder.Size(), 0));
    // Zeros of the final size were installed first to learn the address. Size() depends only on
    // the added HOBs, so this second pass yields the same number of bytes and fits the block
    // exactly.
    std::vector<std::uint8_t> bytes = builder.Build(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(list));
    std::memcpy(list, bytes.data(), bytes.size());
    return list;
}

EFI_STATUS HostPlatform::FillPlatformContext(PlatformContext* context)
{
    // The qualification is needed because the member of the same name hides the free function.
    // Boot services reached through systemTable_ act on the current platform, so this one should
    // be current during the call.
    return ::host::FillPlatformContext(imageHandle_, &systemTable_, context);
}

} // namespace host
