// SMRAM of the simulated board: one page-aligned block of host memory serving
// the SMM pool and page services. An address is SMRAM exactly when it lies in
// this block; everything else (boot pool, OS memory) is outside, which lets
// tests hand the drivers buffers that reach into SMRAM.
//
// Two windows of ordinary memory touch the block from below and from above
// (LowMargin, HighMargin). They are not SMRAM; they exist so that a buffer
// straddling an SMRAM edge is still addressable host memory.
//
// Fresh allocations are filled with 0xAF and freed ones with 0xDE, so code
// that relies on zeroed or still-valid memory shows itself. Under
// AddressSanitizer every byte of the block that is not currently allocated is
// poisoned as well, down to the bytes between a request and its rounded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "platform/SmmServices.h"

namespace host {

class SmramArena {
public:
    static constexpr std::size_t DefaultSize = std::size_t(16) << 20;
    static constexpr std::size_t MarginSize = std::size_t(64) << 10;
    // UEFI asks for 8-byte aligned pool; 16 keeps any scalar type happy.
    static constexpr std::size_t PoolAlignment = 16;
    static constexpr std::uint8_t FreshFill = 0xAF;
    static constexpr std::uint8_t FreedFill = 0xDE;

    // Size must be a non-zero multiple of EFI_PAGE_SIZE.
    explicit SmramArena(std::size_t size = DefaultSize);
    ~SmramArena();
    SmramArena(const SmramArena&) = delete;
    SmramArena& operator=(const SmramArena&) = delete;

    EFI_PHYSICAL_ADDRESS Base() const { return reinterpret_cast<EFI_PHYSICAL_ADDRESS>(base_); }
    std::size_t Size() const { return size_; }
    bool Contains(EFI_PHYSICAL_ADDRESS address) const { return address >= Base() && address - Base() < size_; }
    bool Contains(const void* p) const { return Contains(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(p)); }

    // The SMM services. Pool and pages accept the two memory types SMRAM can
    // hold (runtime-services code and data); pages only AllocateAnyPages.
    // A free must name exactly what an allocation of the same kind returned
    // (pages: the same count); anything else is EFI_INVALID_PARAMETER and is
    // counted in BadFrees.
    EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
    EFI_STATUS FreePool(VOID* buffer);
    EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                             EFI_PHYSICAL_ADDRESS* memory);
    EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

    // Bytes held by live allocations (pool sizes rounded up to PoolAlignment).
    std::size_t BytesInUse() const { return bytesInUse_; }
    std::size_t AllocationCount() const { return blocks_.size(); }
    std::size_t BadFrees() const { return badFrees_; }

    // Sees every pool block as its owner leaves it, right before it is
    // freed: a test's way to check that secrets were wiped first.
    using FreeObserver = std::function<void(std::span<const std::uint8_t>)>;
    void SetFreeObserver(FreeObserver observer) { freeObserver_ = std::move(observer); }
    // Whether a live pool block holds these bytes, and how many do.
    bool PoolHolds(std::span<const std::uint8_t> bytes) const { return PoolBlocksHolding(bytes) != 0; }
    std::size_t PoolBlocksHolding(std::span<const std::uint8_t> bytes) const;

    std::span<std::uint8_t> LowMargin() { return {base_ - MarginSize, MarginSize}; }
    std::span<std::uint8_t> HighMargin() { return {base_ + size_, MarginSize}; }

private:
    enum class BlockKind { Pool, Pages };
    struct Block {
        std::size_t Size;      // bytes the block occupies
        std::size_t Requested; // bytes the caller asked for; the rest stays poisoned
        BlockKind Kind;
    };

    // First fit over the gaps between live blocks; null when nothing fits.
    std::uint8_t* Allocate(std::size_t size, std::size_t requested, std::size_t alignment, BlockKind kind);
    EFI_STATUS Free(EFI_PHYSICAL_ADDRESS address, BlockKind kind, std::size_t pages);

    std::uint8_t* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    std::map<std::size_t, Block> blocks_; // by offset from base_
    FreeObserver freeObserver_;
    std::size_t bytesInUse_ = 0;
    std::size_t badFrees_ = 0;
};

} // namespace host
