#include "host/platform/SmramArena.h"

#include <algorithm>

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "host/platform/AddressSanitizer.h"

namespace host {

namespace {

// alignment must be a power of two, since the mask clears its low bits: 20 with 16 gives 35 & ~15
// = 32. The sum wraps near the top of the range, so callers bound value first.
std::size_t AlignUp(std::size_t value, std::size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

bool IsSmramType(EFI_MEMORY_TYPE type) { return type == EfiRuntimeServicesCode || type == EfiRuntimeServicesData; }

} // namespace

SmramArena::SmramArena(std::size_t size) : size_(size)
{
    if (size == 0 || size % EFI_PAGE_SIZE != 0) {
        throw std::invalid_argument("SMRAM size must be a non-zero multiple of 4 KiB");
    }
    mappingSize_ = size + 2 * MarginSize;
    void* mapping = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        throw std::bad_alloc();
    }
    mapping_ = static_cast<std::uint8_t*>(mapping);
    base_ = mapping_ + MarginSize;
    std::memset(base_, FreedFill, size_);
    PoisonRegion(base_, size_);
}

SmramArena::~SmramArena()
{
    // Shadow memory outlives the mapping; leave none of it poisoned.
    UnpoisonRegion(base_, size_);
    munmap(mapping_, mappingSize_);
}

std::uint8_t* SmramArena::Allocate(std::size_t size, std::size_t requested, std::size_t alignment, BlockKind kind)
{
    if (size > size_) {
        return nullptr;
    }
    std::size_t start = 0;
    bool found = false;
    for (const auto& [offset, block] : blocks_) {
        start = AlignUp(start, alignment);
        if (start + size <= offset) {
            found = true;
            break;
        }
        start = offset + block.Size;
    }
    if (!found) {
        start = AlignUp(start, alignment);
        if (start > size_ || size_ - start < size) {
            return nullptr;
        }
    }
    blocks_.emplace(start, Block{size, requested, kind});
    bytesInUse_ += size;
    std::uint8_t* p = base_ + start;
    UnpoisonRegion(p, requested);
    std::memset(p, FreshFill, requested);
    return p;
}

EFI_STATUS SmramArena::Free(EFI_PHYSICAL_ADDRESS address, BlockKind kind, std::size_t pages)
{
    auto it = Contains(address) ? blocks_.find(address - Base()) : blocks_.end();
    if (it == blocks_.end() || it->second.Kind != kind ||
        (kind == BlockKind::Pages && it->second.Size != pages * EFI_PAGE_SIZE)) {
        ++badFrees_;
        return EFI_INVALID_PARAMETER;
    }
    std::uint8_t* p = base_ + it->first;
    if (freeObserver_ && kind == BlockKind::Pool) {
        freeObserver_(std::span<const std::uint8_t>(p, it->second.Requested));
    }
    std::memset(p, FreedFill, it->second.Requested);
    PoisonRegion(p, it->second.Size);
    bytesInUse_ -= it->second.Size;
    blocks_.erase(it);
    return EFI_SUCCESS;
}

EFI_STATUS SmramArena::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer)
{
    if (buffer == nullptr || !IsSmramType(type)) {
        return EFI_INVALID_PARAMETER;
    }
    *buffer = nullptr;
    // Checked before rounding, which would wrap a size near the maximum to 0.
    if (size > size_) {
        return EFI_OUT_OF_RESOURCES;
    }
    // A zero-byte request still gets a distinct buffer, as in the SMM core.
    std::uint8_t* p = Allocate(AlignUp(size == 0 ? 1 : size, PoolAlignment), size, PoolAlignment, BlockKind::Pool);
    if (p == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    *buffer = p;
    return EFI_SUCCESS;
}

EFI_STATUS SmramArena::FreePool(VOID* buffer)
{
    return Free(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(buffer), BlockKind::Pool, 0);
}

EFI_STATUS SmramArena::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                     EFI_PHYSICAL_ADDRESS* memory)
{
    if (type != AllocateAnyPages) {
        return EFI_UNSUPPORTED;
    }
    if (memory == nullptr || !IsSmramType(memoryType) || pages == 0) {
        return EFI_INVALID_PARAMETER;
    }
    // Dividing the arena instead of multiplying the request avoids a wrap: 2^52 pages of 4 KiB
    // would come to 0 bytes.
    if (pages > size_ / EFI_PAGE_SIZE) {
        return EFI_OUT_OF_RESOURCES;
    }
    std::uint8_t* p = Allocate(pages * EFI_PAGE_SIZE, pages * EFI_PAGE_SIZE, EFI_PAGE_SIZE, BlockKind::Pages);
    if (p == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    *memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(p);
    return EFI_SUCCESS;
}

EFI_STATUS SmramArena::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
    if (pages == 0 || pages > size_ / EFI_PAGE_SIZE) {
        ++badFrees_;
        return EFI_INVALID_PARAMETER;
    }
    return Free(memory, BlockKind::Pages, pages);
}

std::size_t SmramArena::PoolBlocksHolding(std::span<const std::uint8_t> bytes) const
{
    std::size_t holding = 0;
    for (const auto& [offset, block] : blocks_) {
        if (block.Kind != BlockKind::Pool) {
            continue;
        }
        const std::uint8_t* begin = base_ + offset;
        const std::uint8_t* end = begin + block.Requested;
        // Stops at the requested bytes, as the tail is poisoned, and counts a block once however
        // often the pattern occurs.
        if (std::search(begin, end, bytes.begin(), bytes.end()) != end) {
            ++holding;
        }
    }
    return holding;
}

} // namespace host
