/*
 * Converts names between UTF-8 and UCS-2 one character at a time, keeping no state between calls.
 * Decoding is strict and gives up the whole text at the first bad sequence, while encoding
 * replaces what it cannot express and carries on.
 */
#include "host/image/Ucs2.h"

#include <cstdint>

namespace host {

std::optional<std::u16string> Utf8ToUcs2(std::string_view text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        size_t length;
        uint32_t cp;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else {
            // Stray continuation bytes, 0x80 to 0xBF, also end up here.
            return std::nullopt; // 4-byte sequences lie beyond UCS-2
        }
        if (i + length > text.size())
            return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            const auto cont = static_cast<uint8_t>(text[i + k]);
            if ((cont & 0xC0) != 0x80)
                return std::nullopt;
            // For C3 A9 the lead gives 0x03 and the continuation byte 0x29, so cp becomes 0x03 <<
            // 6 | 0x29 = 0xE9.
            cp = cp << 6 | (cont & 0x3F);
        }
        // Overlong forms and surrogates are not characters.
        if ((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        // Three bytes carry at most 4 + 6 + 6 = 16 bits, so the cast loses nothing.
        out.push_back(static_cast<char16_t>(cp));
        i += length;
    }
    return out;
}

std::string Ucs2ToUtf8(std::u16string_view text)
{
    std::string out;
    for (char16_t ch : text) {
        uint32_t cp = ch;
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // U+20AC is split into 4, 6 and 6 bits and comes out as E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace host
