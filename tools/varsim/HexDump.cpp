#include "tools/varsim/HexDump.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace varsim {

namespace {
constexpr size_t kBytesPerLine = 16;
bool Printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// One line of the dump: the bytes from line on, at most a line of them.
std::string DumpLine(std::span<const uint8_t> bytes, size_t line, uint64_t firstOffset)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08llx ", static_cast<unsigned long long>(firstOffset + line));
    std::string hex = text;
    std::string ascii;
    for (size_t i = 0; i < kBytesPerLine; ++i) {
        if (i == kBytesPerLine / 2) {
            hex += ' ';
        }
        if (line + i < bytes.size()) {
            uint8_t b = bytes[line + i];
            std::snprintf(text, sizeof text, " %02x", b);
            hex += text;
            ascii += Printable(b) ? char(b) : '.';
        } else {
            hex += "   ";
        }
    }
    return hex + "  |" + ascii + "|";
}

std::span<const uint8_t> LineOf(std::span<const uint8_t> bytes, size_t line)
{
    return line < bytes.size() ? bytes.subspan(line, std::min(kBytesPerLine, bytes.size() - line))
                               : std::span<const uint8_t>{};
}
} // namespace

void HexDump(std::ostream& out, std::span<const uint8_t> bytes, uint64_t firstOffset)
{
    bool folded = false;
    for (size_t line = 0; line < bytes.size(); line += kBytesPerLine) {
        // A whole line equal to the one before is folded into one "*", as hexdump -C does.
        if (line >= kBytesPerLine && line + kBytesPerLine <= bytes.size() &&
            std::equal(bytes.begin() + line, bytes.begin() + line + kBytesPerLine, bytes.begin() + line - kBytesPerLine)) {
            if (!folded) {
                out << "*\n";
                folded = true;
            }
            continue;
        }
        folded = false;
        out << DumpLine(bytes, line, firstOffset) << "\n";
    }
    if (bytes.size() > kBytesPerLine) {
        char end[16];
        std::snprintf(end, sizeof end, "%08llx", static_cast<unsigned long long>(firstOffset + bytes.size()));
        out << end << "\n"; // where the data ends, as hexdump -C closes
    }
}

void HexDiff(std::ostream& out, std::span<const uint8_t> before, std::span<const uint8_t> after, const char* indent,
             size_t maxLines)
{
    size_t shown = 0;
    size_t hidden = 0;
    for (size_t line = 0; line < std::max(before.size(), after.size()); line += kBytesPerLine) {
        std::span<const uint8_t> old = LineOf(before, line);
        std::span<const uint8_t> now = LineOf(after, line);
        if (std::equal(old.begin(), old.end(), now.begin(), now.end())) {
            continue;
        }
        if (shown == maxLines) {
            ++hidden;
            continue;
        }
        ++shown;
        if (!old.empty()) {
            out << indent << "- " << DumpLine(before, line, 0) << "\n";
        }
        if (!now.empty()) {
            out << indent << "+ " << DumpLine(after, line, 0) << "\n";
        }
    }
    if (hidden != 0) {
        out << indent << "... " << hidden << " more line" << (hidden == 1 ? "" : "s") << " of 16 bytes differ\n";
    }
}

std::string HexString(std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High nibble first: 0xA5 becomes a5.
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

} // namespace varsim
