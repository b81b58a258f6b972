// Variable names as text. Names are UCS-2 inside the store; the tool prints
// them as UTF-8 and shows variables as Name-GUID, the way efivarfs names its
// files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Guid.h"

namespace varsim {

// UTF-8 for JSON (the image library's conversion): every code unit is one
// character; surrogate code units, which UCS-2 cannot pair, become U+FFFD so
// that the result is always valid.
std::string Ucs2ToUtf8(std::u16string_view name);

// For terminal output: as Ucs2ToUtf8, with control characters and the
// backslash escaped (\x0a, \\) so that a hostile name cannot move the cursor
// or forge a line.
std::string Ucs2ToDisplay(std::u16string_view name);

std::string VariableIdText(std::u16string_view name, const EFI_GUID& guid);

struct VariableId {
    std::u16string Name;
    EFI_GUID Guid{};
};

// "Name-GUID" as efivarfs names files (the GUID is the last 36 characters,
// after a '-'), "GUID-Name" as efivar spells it, or "Name-ALIAS" with one of
// the GUID aliases. nullopt when none fits or the name is not valid UTF-8 / UCS-2.
std::optional<VariableId> ParseVariableId(std::string_view text);

// A GUID in registry format, or an alias of a well-known namespace:
// global, security (image security database), hwerr (hardware error
// records), setup, defaults, mailbox.
std::optional<EFI_GUID> ParseGuidOrAlias(std::string_view text);

// The bytes of the UTF-8 sequence lead starts: 1 to 4, 0 for a byte that
// cannot start one.
size_t Utf8SequenceLength(unsigned char lead);
// Whether text is well-formed UTF-8 (as certificate names need not be).
bool IsUtf8(std::string_view text);

// A name given on its own, UTF-8 to UCS-2; nullopt when it cannot be UCS-2.
std::optional<std::u16string> ParseVariableName(std::string_view text);

} // namespace varsim
