/*
 * Formats numbers as hexadecimal text and prints rows of cells as aligned columns.
 */
#include "tools/varsim/TextTable.h"

#include <algorithm>
#include <cstdio>

namespace varsim {

std::string Hex(uint64_t value, int digits)
{
    // Holds "0x", 16 digits and the terminator; snprintf cuts off wider padding.
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

void PrintTable(std::ostream& out, const std::vector<Row>& rows, const char* indent)
{
    // Rows may differ in length; a short one leaves the other widths alone.
    std::vector<size_t> widths;
    for (const Row& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const Row& row : rows) {
        std::string line = indent;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell gets no padding, and the loop below strips what empty cells leave.
            if (i + 1 < row.size()) {
                line.append(widths[i] - row[i].size() + 2, ' ');
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out << line << "\n";
    }
}

} // namespace varsim
