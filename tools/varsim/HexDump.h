// Hex dump of variable data: offset, 16 bytes in hex, the same bytes as
// ASCII with '.' for anything unprintable (the layout of hexdump -C): runs
// of equal lines are folded into "*", and data longer than a line end with
// the offset after the last byte.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace varsim {

void HexDump(std::ostream& out, std::span<const uint8_t> bytes, uint64_t firstOffset = 0);

// Lower-case hex of every byte, no separators (for JSON).
std::string HexString(std::span<const uint8_t> bytes);

} // namespace varsim
