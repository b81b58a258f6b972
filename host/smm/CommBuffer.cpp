/*
 * Lays out one OS allocation as guard, data, guard and frees it on destruction.
 */
#include "host/smm/CommBuffer.h"

#include <algorithm>

namespace host {

CommBuffer::CommBuffer(OsMemory& os, std::size_t size, std::size_t offset)
    : os_(os), size_(std::max<std::size_t>(size, 1))
{
    // OS memory is page-aligned, so the guard keeps the buffer's alignment.
    const std::size_t lead = GuardSize + offset % 8;
    // Size 10 at offset 3 gives a lead of 259 and a block of 259 + 10 + 256 = 525 bytes.
    block_ = os_.Allocate(lead + size_ + GuardSize);
    std::fill(block_.begin(), block_.end(), GuardFill);
    data_ = block_.data() + lead;
    std::fill(data_, data_ + size_, std::uint8_t{0});
}

CommBuffer::~CommBuffer() { os_.Free(block_.data()); }

bool CommBuffer::GuardsIntact() const
{
    auto isGuard = [](std::uint8_t b) { return b == GuardFill; };
    // The front check also covers the extra offset bytes.
    return std::all_of(block_.data(), data_, isGuard) &&
           std::all_of(data_ + size_, block_.data() + block_.size(), isGuard);
}

} // namespace host
