// Variable names and data for the benchmarks: the name stems a board's store
// holds, and the bytes of the nth write of a variable, different for every
// write (the first byte at least), so that no update is skipped as
// unchanged, and drawn from a fixed generator so that every run writes the
// same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// Name stems of the kind firmware stores hold; many share a first letter and
// a prefix, so the name cache's buckets and its prefix filter both have work.
inline constexpr const char* kNameStems[] = {"Boot", "Setup", "PchSetup", "SaSetup", "CpuSetup", "MeSetup",
                                             "Tcg",  "Lang",  "Con",      "Err",     "Driver",   "Key",
                                             "Sys",  "Mem",   "Usb",      "Net"};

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
