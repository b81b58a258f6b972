// Memory of the operating system: page-aligned, zeroed host buffers outside
// SMRAM and outside the boot pool. SMI communication buffers live here, as
// they do in a real machine's OS-owned memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>

namespace host {

class OsMemory {
public:
    static constexpr std::size_t PageSize = 4096;

    // A buffer of at least one byte, rounded up to whole pages.
    std::span<std::uint8_t> Allocate(std::size_t size);
    // Throws std::invalid_argument for anything Allocate did not return.
    void Free(const void* buffer);

    std::size_t BytesInUse() const { return bytesInUse_; }

private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    struct Allocation {
        std::unique_ptr<std::uint8_t, FreeDeleter> Memory;
        std::size_t Size;
    };
    std::map<const void*, Allocation> allocations_;
    std::size_t bytesInUse_ = 0;
};

} // namespace host
