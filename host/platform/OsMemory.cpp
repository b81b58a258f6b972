/*
 * Hands out zeroed, page-aligned buffers and keeps each in a map keyed by its address; the map
 * entry owns the memory, so erasing it in Free releases the buffer.
 */
#include "host/platform/OsMemory.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace host {

std::span<std::uint8_t> OsMemory::Allocate(std::size_t size)
{
    std::size_t wanted = size == 0 ? 1 : size;
    if (wanted > (std::size_t(1) << 40)) {
        throw std::bad_alloc();
    }
    // aligned_alloc gets a multiple of the alignment: 1 byte becomes 4096, 4097 become 8192. The
    // limit above keeps this sum from overflowing.
    std::size_t bytes = (wanted + PageSize - 1) / PageSize * PageSize;
    auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(PageSize, bytes));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(p, 0, bytes);
    allocations_.emplace(p, Allocation{std::unique_ptr<std::uint8_t, FreeDeleter>(p), bytes});
    bytesInUse_ += bytes;
    // The span covers the requested size, not the rounded one.
    return {p, wanted};
}

void OsMemory::Free(const void* buffer)
{
    auto it = allocations_.find(buffer);
    if (it == allocations_.end()) {
        throw std::invalid_argument("OsMemory::Free of a buffer it did not allocate");
    }
    bytesInUse_ -= it->second.Size;
    allocations_.erase(it);
}

} // namespace host
