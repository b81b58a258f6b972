/*
 * Serves variables from two pool images until the SMM driver takes over, then passes requests on.
 * The constructor allocates the images, descriptors and context, links them by address and
 * publishes the mailbox as a variable in the volatile image. Install() puts the static entries
 * into the runtime services table and sets gInstalled, through which they find their object.
 * HandOver() switches them from the images to the forwarder, and nothing here switches them back.
 */
#include "host/board/BootTimeVariableDriver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/flash/FlashLayout.h"
#include "host/flash/StoreCopyFormat.h"
#include "host/image/ByteIo.h"
#include "host/image/FlashStoreHeader.h"
#include "host/image/StoreImageBuilder.h"
#include "platform/Guids.h"

namespace host {

namespace {

// Set by Install() and cleared by the destructor of the driver it points to; null means that the
// static entries have no object to work on.
BootTimeVariableDriver* gInstalled = nullptr;

BootTimeVariableDriver& Installed()
{
    // Reached from driver code that cannot take an exception.
    if (gInstalled == nullptr) {
        std::fprintf(stderr, "boot-time variable entry called with no driver installed\n");
        std::abort();
    }
    return *gInstalled;
}

uint64_t AddressOf(const void* p) { return reinterpret_cast<uint64_t>(p); }

// Rescan() runs this again on descriptors already in use, so everything an earlier scan left is
// wiped first. The descriptor keeps its address, which matters because the context has published
// it.
void Describe(NvramStore* descriptor, uint8_t* base, size_t size, uint32_t headerSize, uint8_t flags)
{
    std::memset(descriptor, 0, sizeof(*descriptor));
    descriptor->Base = base;
    descriptor->Size = size;
    descriptor->HeaderSize = headerSize;
    descriptor->Flags = flags;
    descriptor->Interface = nullptr; // the boot-time driver writes its images directly
    ResetStore(descriptor);
    ScanStore(descriptor);
}

} // namespace

BootTimeVariableDriver::BootTimeVariableDriver(HostPlatform& platform, BootTimeDriverOptions options)
    : platform_(platform), options_(std::move(options))
{
    if (options_.NvImage.empty()) {
        // With no image given, the caller's NvHeaderSize is replaced too, so that size and image
        // belong together.
        options_.NvImage = FreshStoreCopy(kMainStore.Size);
        options_.NvHeaderSize = static_cast<uint32_t>(FlashStoreHeader{}.HeaderSize());
    }
    // Checked before the first pool allocation, so a refusal leaves nothing to free.
    if (options_.NvHeaderSize > options_.NvImage.size() || options_.VolatileSize < 0x100) {
        throw std::invalid_argument("boot-time driver: header beyond its image, or volatile image too small");
    }

    context_ = AllocatePool(kContextSize);
    std::memset(context_, 0, kContextSize);
    nvDescriptor_ = reinterpret_cast<NvramStore*>(AllocatePool(sizeof(NvramStore)));
    volatileDescriptor_ = reinterpret_cast<NvramStore*>(AllocatePool(sizeof(NvramStore)));
    mirrorStatus_ = AllocatePool(2);
    mirrorStatus_[0] = 0;
    mirrorStatus_[1] = 0;
    nvSize_ = options_.NvImage.size();
    nvImage_ = AllocatePool(nvSize_);
    std::memcpy(nvImage_, options_.NvImage.data(), nvSize_);
    volatileSize_ = options_.VolatileSize;
    volatileImage_ = AllocatePool(volatileSize_);

    // A reader gets from the mailbox to an image in steps: mailbox offset 0x00 gives the context,
    // context + 0x2E0 the non-volatile descriptor, and that descriptor's Base the image.
    Put64(context_ + kNvDescriptorSlot, AddressOf(nvDescriptor_));
    Put64(context_ + kVolatileDescriptorSlot, AddressOf(volatileDescriptor_));

    // All fields must be filled in before AddVariable() below, which is given a copy of these
    // bytes; a later change to mailbox_ would not reach the volatile image.
    Put64(&mailbox_[0x00], AddressOf(context_));
    Put64(&mailbox_[0x08], reinterpret_cast<uint64_t>(&BootReadyEntry));
    Put64(&mailbox_[0x10], AddressOf(mirrorStatus_));
    mailbox_[0x18] = options_.FlushNvImage ? 1 : 0;

    // The volatile image starts with the mailbox, as the real driver leaves it.
    StoreImageBuilder volatileImage(volatileSize_);
    volatileImage.AddVariable({.Name = kMailboxName,
                               .Guid = NVRAM_MAILBOX_GUID,
                               .Data = Bytes(mailbox_.begin(), mailbox_.end()),
                               .Attributes = kMailboxAttributes});
    std::memcpy(volatileImage_, volatileImage.Image().data(), volatileSize_);

    // Comes last because the scan reads the images, which must have their contents by then.
    Rescan();
}

BootTimeVariableDriver::~BootTimeVariableDriver()
{
    // The previous table goes back before the memory is freed, so no runtime call can arrive here
    // afterwards. The frees go through platform_, which must therefore still exist.
    if (installed_) {
        *platform_.BootRuntimeServices() = saved_;
    }
    // Another driver may have been installed since; its registration is left in place.
    if (gInstalled == this) {
        gInstalled = nullptr;
    }
    for (void* p : allocations_) {
        platform_.Pool().Free(p);
    }
}

// Each block is recorded in allocations_ for the destructor to free, so callers must not free one
// themselves. Failure is thrown as std::bad_alloc, never returned as null.
uint8_t* BootTimeVariableDriver::AllocatePool(size_t size)
{
    VOID* p = nullptr;
    if (EFI_ERROR(platform_.Pool().Allocate(EfiRuntimeServicesData, size, &p)) || p == nullptr) {
        throw std::bad_alloc();
    }
    allocations_.push_back(p);
    return static_cast<uint8_t*>(p);
}

void BootTimeVariableDriver::Rescan()
{
    Describe(nvDescriptor_, nvImage_, nvSize_, options_.NvHeaderSize, NVRAM_STORE_NON_VOLATILE);
    // Header size 0: unlike the non-volatile image, the volatile one has no store header in front
    // of its variables.
    Describe(volatileDescriptor_, volatileImage_, volatileSize_, 0, 0);
}

void BootTimeVariableDriver::Install()
{
    EFI_RUNTIME_SERVICES* rt = platform_.BootRuntimeServices();
    // The table is saved on the first call only; a second Install() would otherwise save this
    // driver's own entries as the previous ones.
    if (!installed_) {
        saved_ = *rt;
        installed_ = true;
    }
    rt->GetVariable = GetVariableEntry;
    rt->GetNextVariableName = GetNextVariableNameEntry;
    rt->SetVariable = SetVariableEntry;
    rt->QueryVariableInfo = QueryVariableInfoEntry;
    gInstalled = this;
}

void BootTimeVariableDriver::HandOver(VariableServiceForwarder forwarder)
{
    forwarder_ = std::move(forwarder);
    handedOver_ = true;
}

EFI_STATUS BootTimeVariableDriver::ReadFromImages(CHAR16* Name, EFI_GUID* Guid, UINT32* Attributes,
                                                  UINTN* DataSize, VOID* Data)
{
    EFI_STATUS status = ReadVariableFromStore(Name, Guid, Attributes, DataSize, Data, volatileDescriptor_);
    // Only EFI_NOT_FOUND leads on to the non-volatile image. Any other result is final, so a
    // volatile variable hides a non-volatile one of the same name and GUID even when the caller's
    // buffer is too small for it.
    if (status != EFI_NOT_FOUND) {
        return status;
    }
    return ReadVariableFromStore(Name, Guid, Attributes, DataSize, Data, nvDescriptor_);
}

EFI_STATUS EFIAPI BootTimeVariableDriver::GetVariableEntry(CHAR16* Name, EFI_GUID* Guid, UINT32* Attributes,
                                                           UINTN* DataSize, VOID* Data)
{
    BootTimeVariableDriver& driver = Installed();
    // After the hand-over the images are no longer consulted, even if the forwarder has no
    // GetVariable.
    if (driver.handedOver_) {
        return driver.forwarder_.GetVariable ? driver.forwarder_.GetVariable(Name, Guid, Attributes, DataSize, Data)
                                             : EFI_UNSUPPORTED;
    }
    return driver.ReadFromImages(Name, Guid, Attributes, DataSize, Data);
}

// Before the hand-over nothing on this board enumerates, writes or queries
// variables; the entries exist so that the table is complete.
EFI_STATUS EFIAPI BootTimeVariableDriver::GetNextVariableNameEntry(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid)
{
    BootTimeVariableDriver& driver = Installed();
    if (driver.handedOver_ && driver.forwarder_.GetNextVariableName) {
        return driver.forwarder_.GetNextVariableName(NameSize, Name, Guid);
    }
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BootTimeVariableDriver::SetVariableEntry(CHAR16* Name, EFI_GUID* Guid, UINT32 Attributes,
                                                           UINTN DataSize, VOID* Data)
{
    BootTimeVariableDriver& driver = Installed();
    if (driver.handedOver_ && driver.forwarder_.SetVariable) {
        return driver.forwarder_.SetVariable(Name, Guid, Attributes, DataSize, Data);
    }
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BootTimeVariableDriver::QueryVariableInfoEntry(UINT32 Attributes, UINT64* MaximumStorage,
                                                                 UINT64* RemainingStorage,
                                                                 UINT64* MaximumVariableSize)
{
    BootTimeVariableDriver& driver = Installed();
    if (driver.handedOver_ && driver.forwarder_.QueryVariableInfo) {
        return driver.forwarder_.QueryVariableInfo(Attributes, MaximumStorage, RemainingStorage,
                                                   MaximumVariableSize);
    }
    return EFI_UNSUPPORTED;
}

// The SMM driver gets this address from the mailbox, which is filled in by the constructor, but a
// call works only after Install(): until then Installed() aborts. Calls are counted whatever
// status the options make it return.
EFI_STATUS EFIAPI BootTimeVariableDriver::BootReadyEntry()
{
    BootTimeVariableDriver& driver = Installed();
    ++driver.bootReadyCalls_;
    return driver.options_.BootReadyStatus;
}

} // namespace host
