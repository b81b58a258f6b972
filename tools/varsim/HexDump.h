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

// The lines of 16 bytes that differ between before and after, each as
// "- " and "+ " dump lines (a side that has no bytes there is left out), at
// most maxLines of them and then how many more differ.
void HexDiff(std::ostream& out, std::span<const uint8_t> before, std::span<const uint8_t> after, const char* indent,
             size_t maxLines);

// Lower-case hex of every byte, no separators (for JSON).
std::string HexString(std::span<const uint8_t> bytes);

} // namespace varsim
