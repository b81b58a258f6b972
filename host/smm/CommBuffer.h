// An SMM communication buffer in the operating system's memory (outside
// SMRAM), with guard bytes on both sides. A handler that writes one byte
// outside the buffer changes a guard, which GuardsIntact() reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/platform/OsMemory.h"

namespace host {

class CommBuffer {
public:
    static constexpr std::size_t GuardSize = 256;
    static constexpr std::uint8_t GuardFill = 0xC5;

    // Size bytes (at least 1) that start offset bytes past an 8-byte
    // boundary, so that tests can hand out misaligned buffers.
    CommBuffer(OsMemory& os, std::size_t size, std::size_t offset = 0);
    ~CommBuffer();
    CommBuffer(const CommBuffer&) = delete;
    CommBuffer& operator=(const CommBuffer&) = delete;

    std::uint8_t* Data() { return data_; }
    std::size_t Size() const { return size_; }
    std::span<std::uint8_t> Bytes() { return {data_, size_}; }

    bool GuardsIntact() const;

private:
    OsMemory& os_;
    std::span<std::uint8_t> block_;
    std::uint8_t* data_;
    std::size_t size_;
};

} // namespace host
