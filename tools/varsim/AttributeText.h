// UEFI variable attributes and NVAR record flags as short symbolic text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varsim {

// "NV", "BS", "RT", "HR", "AW" (counter-based), "AT" (time-based), "AP"
// (append), in bit order; bits without a short name as hex ("0x80").
std::vector<std::string> AttributeNames(uint32_t attributes);
// The names joined with commas ("NV,BS,RT"); "-" for none.
std::string AttributesToText(uint32_t attributes);

// The reverse: "NV,BS,RT" (any order, case-insensitive) or a number in hex
// ("0x47") or decimal. nullopt for an unknown name or a malformed number.
std::optional<uint32_t> ParseAttributes(const std::string& text);

// The first comma-separated word of text that ParseAttributes does not know
// (the whole text when it is a malformed number).
std::string UnknownAttributeWord(const std::string& text);

// Record flag names without the NVAR_ prefix ("VALID", "ASCII_NAME", ...),
// highest bit first, the way the flags byte reads.
std::vector<std::string> RecordFlagNames(uint8_t flags);
std::string RecordFlagsToText(uint8_t flags);

// Joins names with a separator.
std::string JoinNames(const std::vector<std::string>& names, const char* separator);

} // namespace varsim
