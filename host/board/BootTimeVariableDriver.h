// The board's boot-time variable driver, reduced to what the SMM variable
// driver relies on when it takes over.
//
// Before the SMM driver loads, this driver serves variables from two images
// in ordinary memory: a non-volatile image (the main store as read from
// flash, header included) and a 64 KiB volatile image. Both are described by
// descriptors in the SMM driver's own NvramStore layout. It publishes the
// 32-byte "NvramMailBox" variable (NVRAM_MAILBOX_GUID) in its volatile image:
//
//   0x00 u64  address of its context; at context + 0x2E0 lies the address of
//             the non-volatile descriptor, at + 0x2E8 that of the volatile one
//   0x08 u64  address of BootReady (no arguments, returns a status)
//   0x10 u64  address of the two MirrorStatus bytes
//   0x18 u8   FlushNvImage: the non-volatile image holds changes not yet in flash
//   0x19      7 reserved bytes, zero
//
// Its GetVariable (installed into the platform's boot-time runtime services)
// reads the volatile image, then the non-volatile one, through the store read
// path. After HandOver() its four runtime entries forward every request to
// the callables given (the SMI client), as the runtime half of the real
// driver does once the SMM driver owns the stores.
//
// Everything lives in the boot pool, outside SMRAM. The UEFI entries carry no
// context, so the installed driver is found through a process-wide pointer;
// one driver at a time can be installed. It must not outlive its platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "host/platform/HostPlatform.h"
#include "varstore/store/NvramStore.h"

namespace host {

// Where the runtime entries send requests after the hand-over. An empty
// callable answers EFI_UNSUPPORTED.
struct VariableServiceForwarder {
    std::function<EFI_STATUS(CHAR16*, EFI_GUID*, UINT32*, UINTN*, VOID*)> GetVariable;
    std::function<EFI_STATUS(UINTN*, CHAR16*, EFI_GUID*)> GetNextVariableName;
    std::function<EFI_STATUS(CHAR16*, EFI_GUID*, UINT32, UINTN, VOID*)> SetVariable;
    std::function<EFI_STATUS(UINT32, UINT64*, UINT64*, UINT64*)> QueryVariableInfo;
};

struct BootTimeDriverOptions {
    // The non-volatile image and its store header size. Empty: a freshly
    // formatted copy of the reference board's main store.
    std::vector<uint8_t> NvImage;
    uint32_t NvHeaderSize = 0;
    // Size of the volatile image (the SMM driver insists on 64 KiB; other
    // sizes let tests provoke its refusal).
    size_t VolatileSize = 0x10000;
    bool FlushNvImage = false;
    // What BootReady answers.
    EFI_STATUS BootReadyStatus = EFI_SUCCESS;
};

class BootTimeVariableDriver {
public:
    static constexpr size_t kMailboxSize = 32;
    static constexpr size_t kContextSize = 0x300;
    static constexpr size_t kNvDescriptorSlot = 0x2E0;
    static constexpr size_t kVolatileDescriptorSlot = 0x2E8;
    static constexpr uint32_t kMailboxAttributes = 0x02; // boot-service access, volatile
    static constexpr const char16_t* kMailboxName = u"NvramMailBox";

    BootTimeVariableDriver(HostPlatform& platform, BootTimeDriverOptions options = {});
    ~BootTimeVariableDriver();
    BootTimeVariableDriver(const BootTimeVariableDriver&) = delete;
    BootTimeVariableDriver& operator=(const BootTimeVariableDriver&) = delete;

    // Writes the four entries into the platform's boot-time runtime services
    // (the previous ones come back when the driver is destroyed).
    void Install();
    // From now on the runtime entries forward to these callables.
    void HandOver(VariableServiceForwarder forwarder);
    bool HandedOver() const { return handedOver_; }

    unsigned BootReadyCalls() const { return bootReadyCalls_; }
    bool BootReadyCalled() const { return bootReadyCalls_ != 0; }

    std::array<uint8_t, kMailboxSize> Mailbox() const { return mailbox_; }
    uint8_t* Context() const { return context_; }
    NvramStore* NvDescriptor() const { return nvDescriptor_; }
    NvramStore* VolatileDescriptor() const { return volatileDescriptor_; }
    // Byte 0 non-zero: the SMM driver stopped mirroring. Byte 1: bit 0x01
    // non-volatile image refreshed, bit 0x02 volatile image refreshed.
    uint8_t* MirrorStatus() const { return mirrorStatus_; }
    std::span<uint8_t> NvImage() const { return {nvImage_, nvSize_}; }
    std::span<uint8_t> VolatileImage() const { return {volatileImage_, volatileSize_}; }

    // After the images were changed (e.g. mirrored): rescan the descriptors.
    void Rescan();

    // The boot-time entries themselves (what Install() writes).
    static EFI_STATUS EFIAPI GetVariableEntry(CHAR16* Name, EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                                              VOID* Data);
    static EFI_STATUS EFIAPI GetNextVariableNameEntry(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid);
    static EFI_STATUS EFIAPI SetVariableEntry(CHAR16* Name, EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                                              VOID* Data);
    static EFI_STATUS EFIAPI QueryVariableInfoEntry(UINT32 Attributes, UINT64* MaximumStorage,
                                                    UINT64* RemainingStorage, UINT64* MaximumVariableSize);
    static EFI_STATUS EFIAPI BootReadyEntry();

private:
    uint8_t* AllocatePool(size_t size);
    EFI_STATUS ReadFromImages(CHAR16* Name, EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, VOID* Data);

    HostPlatform& platform_;
    BootTimeDriverOptions options_;
    std::vector<void*> allocations_;
    uint8_t* context_ = nullptr;
    NvramStore* nvDescriptor_ = nullptr;
    NvramStore* volatileDescriptor_ = nullptr;
    uint8_t* mirrorStatus_ = nullptr;
    uint8_t* nvImage_ = nullptr;
    size_t nvSize_ = 0;
    uint8_t* volatileImage_ = nullptr;
    size_t volatileSize_ = 0;
    std::array<uint8_t, kMailboxSize> mailbox_{};

    bool installed_ = false;
    EFI_RUNTIME_SERVICES saved_{};
    bool handedOver_ = false;
    VariableServiceForwarder forwarder_;
    unsigned bootReadyCalls_ = 0;
};

} // namespace host
