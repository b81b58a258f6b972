// Aligned columns for terminal output.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace varsim {

using Row = std::vector<std::string>;

// The columns a terminal gives UTF-8 text: wide characters count two,
// combining ones none.
size_t DisplayWidth(const std::string& text);

// Columns padded to their widest cell, by display width; the last column is
// not padded.
void PrintTable(std::ostream& out, const std::vector<Row>& rows, const char* indent = "");

// "0x" and lower-case hex, zero-padded to digits.
std::string Hex(uint64_t value, int digits = 0);

} // namespace varsim
