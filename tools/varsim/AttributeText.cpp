#include "tools/varsim/AttributeText.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "platform/VariableAttributes.h"
#include "varstore/store/NvarRecord.h"

namespace varsim {

namespace {

struct BitName {
    uint32_t Bit;
    const char* Name;
};

// The entry order is the order in which AttributeNames prints.
constexpr BitName kAttributeNames[] = {
    {EFI_VARIABLE_NON_VOLATILE, "NV"},
    {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
    {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
    {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
    {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
    {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
    {EFI_VARIABLE_APPEND_WRITE, "AP"},
};

// RecordFlagNames prints in this order without sorting, and a bit with no entry here would be left
// out rather than shown as hex.
constexpr BitName kRecordFlagNames[] = {
    {NVAR_VALID, "VALID"},
    {NVAR_AUTH_WRITE, "AUTH_WRITE"},
    {NVAR_HW_ERROR_RECORD, "HW_ERROR_RECORD"},
    {NVAR_EXT_HEADER, "EXT_HEADER"},
    {NVAR_DATA_ONLY, "DATA_ONLY"},
    {NVAR_GUID, "GUID"},
    {NVAR_ASCII_NAME, "ASCII_NAME"},
    {NVAR_RUNTIME, "RUNTIME"},
};

std::string HexBit(uint32_t bit)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", bit);
    return text;
}

} // namespace

std::vector<std::string> AttributeNames(uint32_t attributes)
{
    std::vector<std::string> names;
    uint32_t known = 0;
    for (const BitName& entry : kAttributeNames) {
        known |= entry.Bit;
        if ((attributes & entry.Bit) != 0) {
            names.emplace_back(entry.Name);
        }
    }
    // Picks up the bits the table does not name. The unsigned shift past bit 31 gives 0, which
    // ends the loop. 0x87 comes out as NV, BS, RT, 0x80.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((attributes & bit) != 0 && (known & bit) == 0) {
            names.push_back(HexBit(bit));
        }
    }
    return names;
}

std::string AttributesToText(uint32_t attributes)
{
    std::vector<std::string> names = AttributeNames(attributes);
    return names.empty() ? "-" : JoinNames(names, ",");
}

std::vector<std::string> RecordFlagNames(uint8_t flags)
{
    std::vector<std::string> names;
    for (const BitName& entry : kRecordFlagNames) {
        if ((flags & entry.Bit) != 0) {
            names.emplace_back(entry.Name);
        }
    }
    return names;
}

std::string RecordFlagsToText(uint8_t flags)
{
    std::vector<std::string> names = RecordFlagNames(flags);
    return names.empty() ? "-" : JoinNames(names, ",");
}

std::string JoinNames(const std::vector<std::string>& names, const char* separator)
{
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) {
            text += separator;
        }
        text += name;
    }
    return text;
}

std::optional<uint32_t> ParseAttributes(const std::string& text)
{
    // A leading digit selects the number form, so a sign falls through to the names and is
    // refused. Base 0 lets the prefix decide: "0x47" is 71.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
        size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(text, &used, 0);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // stoul stops at the first character it cannot use, so "0x47z" is caught by the length.
        // The range check matters where unsigned long is 64 bits wide.
        if (used != text.size() || value > 0xFFFFFFFFul) {
            return std::nullopt;
        }
        return static_cast<uint32_t>(value);
    }
    uint32_t attributes = 0;
    std::istringstream names(text);
    std::string name;
    // Empty text gives no pieces and returns 0. Spaces are not trimmed, an empty piece as in
    // "NV,,BS" is unknown, and a repeated name changes nothing.
    while (std::getline(names, name, ',')) {
        for (char& c : name) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        bool known = false;
        for (const BitName& entry : kAttributeNames) {
            if (name == entry.Name) {
                attributes |= entry.Bit;
                known = true;
            }
        }
        if (!known) {
            return std::nullopt;
        }
    }
    return attributes;
}

std::string UnknownAttributeWord(const std::string& text)
{
    std::istringstream words(text);
    std::string word;
    while (std::getline(words, word, ',')) {
        if (!ParseAttributes(word)) {
            return word;
        }
    }
    return text;
}

} // namespace varsim
