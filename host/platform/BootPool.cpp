/*
 * Backs pool requests with heap blocks held in a map keyed by their address, so a free is checked
 * by lookup before memory is released, and the byte total follows both paths.
 */
#include "host/platform/BootPool.h"

#include <cstring>
#include <new>

namespace host {

EFI_STATUS BootPool::Allocate(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer)
{
    if (buffer == nullptr || type > EfiRuntimeServicesData) {
        return EFI_INVALID_PARAMETER;
    }
    *buffer = nullptr;
    if (size > MaxAllocation) {
        return EFI_OUT_OF_RESOURCES;
    }
    // A zero-size request still gets one byte: it has an address of its own to free and adds 1 to
    // bytesInUse_.
    std::size_t bytes = size == 0 ? 1 : size;
    std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[bytes]);
    if (memory == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    std::memset(memory.get(), FreshFill, bytes);
    std::uint8_t* p = memory.get();
    allocations_.emplace(p, Allocation{std::move(memory), bytes});
    *buffer = p;
    bytesInUse_ += bytes;
    return EFI_SUCCESS;
}

EFI_STATUS BootPool::Free(VOID* buffer)
{
    auto it = allocations_.find(buffer);
    if (it == allocations_.end()) {
        ++badFrees_;
        return EFI_INVALID_PARAMETER;
    }
    bytesInUse_ -= it->second.Size;
    allocations_.erase(it);
    return EFI_SUCCESS;
}

} // namespace host
