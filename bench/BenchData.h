// Variable data for the benchmarks: the bytes of the nth write of a
// variable, different for every write (the first byte at least), so that no
// update is skipped as unchanged, and drawn from a fixed generator so that
// every run writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline std::vector<uint8_t> GenerationData(size_t size, uint64_t generation)
{
    std::vector<uint8_t> data(size);
    uint64_t x = generation * 0x9E3779B97F4A7C15ull + size + 1;
    for (uint8_t& b : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x);
    }
    if (size != 0) {
        data[0] = uint8_t(generation);
    }
    return data;
}

} // namespace bench
