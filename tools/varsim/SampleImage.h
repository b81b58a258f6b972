// The built-in sample: a small main flash store with the variables a board
// typically carries, arranged so that every kind of record shows in a dump:
// GUID indices and a full GUID, one-byte and UCS-2 names, an update chain, a
// deleted variable, an update whose Next was never programmed, a torn record
// at the end, and a "StdDefaults" defaults image with checksummed records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varsim {

inline constexpr size_t kSampleStoreSize = 0x10000;

std::vector<uint8_t> BuildSampleImage();

} // namespace varsim
