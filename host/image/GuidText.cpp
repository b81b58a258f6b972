/*
 * Converts GUIDs between registry text, the EFI_GUID structure and the 16 bytes that images hold.
 * Parsing gathers the digits into 16 bytes in text order and builds the fields from those, while
 * the byte functions store the first three fields low byte first, so the two byte orders must not
 * be mixed.
 */
#include "host/image/GuidText.h"

#include <cstdio>

#include "host/image/ByteIo.h"

namespace host {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<EFI_GUID> ParseGuid(std::string_view text)
{
    // Braces are dropped only as a pair; text with a lone brace fails one of the tests below.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36)
        return std::nullopt;
    // Registry format: 8-4-4-4-12 hex digits; the first three groups are
    // numbers, the last two are bytes in order.
    uint8_t raw[16];
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        // Each group has an even number of digits, so a pair never straddles a dash, and a dash
        // out of place fails as a non-hex digit.
        const int hi = HexValue(text[i]);
        const int lo = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        if (hi < 0 || lo < 0 || n == 16)
            return std::nullopt;
        raw[n++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    if (n != 16)
        return std::nullopt;
    EFI_GUID g{};
    // The text "8be4df61" gives raw bytes 8B E4 DF 61 and Data1 0x8BE4DF61, which GuidBytes later
    // stores as 61 DF E4 8B.
    g.Data1 = uint32_t{raw[0]} << 24 | uint32_t{raw[1]} << 16 | uint32_t{raw[2]} << 8 | raw[3];
    g.Data2 = static_cast<uint16_t>(raw[4] << 8 | raw[5]);
    g.Data3 = static_cast<uint16_t>(raw[6] << 8 | raw[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = raw[8 + i];
    return g;
}

std::string FormatGuid(const EFI_GUID& g)
{
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::array<uint8_t, 16> GuidBytes(const EFI_GUID& g)
{
    std::array<uint8_t, 16> b{};
    Put32(b.data(), g.Data1);
    Put16(b.data() + 4, g.Data2);
    Put16(b.data() + 6, g.Data3);
    for (int i = 0; i < 8; ++i)
        b[8 + i] = g.Data4[i];
    return b;
}

EFI_GUID GuidFromBytes(const uint8_t* b)
{
    EFI_GUID g{};
    g.Data1 = Get32(b);
    g.Data2 = Get16(b + 4);
    g.Data3 = Get16(b + 6);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = b[8 + i];
    return g;
}

} // namespace host
