// UCS-2 names from and to UTF-8, for names typed by a person or printed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Null when the text is not valid UTF-8 or holds a character beyond U+FFFF
// (UCS-2 has no surrogate pairs) or a surrogate code point.
std::optional<std::u16string> Utf8ToUcs2(std::string_view text);

// Characters in the surrogate range come out as U+FFFD.
std::string Ucs2ToUtf8(std::u16string_view text);

} // namespace host
