#include "tools/varsim/TextTable.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include <locale.h>

#include "tools/varsim/NameText.h"

namespace varsim {

std::string Hex(uint64_t value, int digits)
{
    // Holds "0x", 16 digits and the terminator; snprintf cuts off wider padding.
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

size_t DisplayWidth(const std::string& text)
{
    // wcwidth knows the wide and the zero-width characters under a UTF-8
    // locale; without one every character counts one column.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = std::max<size_t>(Utf8SequenceLength(lead), 1);
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += length;
        int columns = 1;
        if (utf8 != locale_t(0) && code >= 0x80) {
            const locale_t previous = uselocale(utf8);
            columns = ::wcwidth(static_cast<wchar_t>(code));
            uselocale(previous);
        }
        width += size_t(std::max(columns, 0));
    }
    return width;
}

void PrintTable(std::ostream& out, const std::vector<Row>& rows, const char* indent)
{
    std::vector<size_t> widths;
    for (const Row& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    }
    for (const Row& row : rows) {
        std::string line = indent;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line.append(widths[i] - DisplayWidth(row[i]) + 2, ' ');
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out << line << "\n";
    }
}

} // namespace varsim
