// The boot-services pool: ordinary host memory, never inside SMRAM. Drivers
// reach it through AllocatePool/FreePool during start-up; the host places its
// own boot-time structures (HOB list, handle buffers) there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/BootServices.h"

namespace host {

class BootPool {
public:
    // Requests above this are refused with EFI_OUT_OF_RESOURCES rather than
    // letting a hostile size exhaust the host.
    static constexpr std::size_t MaxAllocation = std::size_t(256) << 20;
    static constexpr std::uint8_t FreshFill = 0xAF;

    EFI_STATUS Allocate(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
    // Freeing anything but a live allocation is EFI_INVALID_PARAMETER, counted in BadFrees.
    EFI_STATUS Free(VOID* buffer);

    bool Owns(const void* buffer) const { return allocations_.count(buffer) != 0; }
    std::size_t BytesInUse() const { return bytesInUse_; }
    std::size_t AllocationCount() const { return allocations_.size(); }
    std::size_t BadFrees() const { return badFrees_; }

private:
    struct Allocation {
        std::unique_ptr<std::uint8_t[]> Memory;
        std::size_t Size;
    };
    std::map<const void*, Allocation> allocations_;
    std::size_t bytesInUse_ = 0;
    std::size_t badFrees_ = 0;
};

} // namespace host
