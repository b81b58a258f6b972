#include "tools/varsim/NameText.h"

#include <cstdio>

#include "host/image/GuidText.h"
#include "host/image/Ucs2.h"
#include "platform/Guids.h"
#include "tools/varsim/GuidText.h"

namespace varsim {

std::string Ucs2ToUtf8(std::u16string_view name) { return host::Ucs2ToUtf8(name); }

std::string Ucs2ToDisplay(std::u16string_view name)
{
    std::string text;
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F || c == u'\\') {
            // Room for the longest escape: \x0a is four characters and a NUL. The backslash is
            // doubled so that a name holding the literal text \x0a prints differently from one
            // holding a newline.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, c == u'\\' ? "\\\\" : "\\x%02x", unsigned(c));
            text += escaped;
        } else {
            text += host::Ucs2ToUtf8(std::u16string_view(&c, 1));
        }
    }
    return text;
}

std::string VariableIdText(std::u16string_view name, const EFI_GUID& guid)
{
    return Ucs2ToDisplay(name) + "-" + host::FormatGuid(guid);
}

namespace {

struct GuidAlias {
    const char* Alias;
    const EFI_GUID* Guid;
};

constexpr GuidAlias kGuidAliases[] = {
    {"global", &EFI_GLOBAL_VARIABLE},          {"security", &EFI_IMAGE_SECURITY_DATABASE_GUID},
    {"hwerr", &EFI_HARDWARE_ERROR_VARIABLE},   {"setup", &SETUP_VARIABLE_GUID},
    {"defaults", &NVRAM_DEFAULTS_GUID},        {"mailbox", &NVRAM_MAILBOX_GUID},
};

// Takes the GUID as an optional so that a parse result can be passed straight in; a bad GUID or
// name gives nullopt.
std::optional<VariableId> Combine(std::string_view name, std::optional<EFI_GUID> guid)
{
    std::optional<std::u16string> ucs2 = ParseVariableName(name);
    if (!guid || !ucs2) {
        return std::nullopt;
    }
    return VariableId{*ucs2, *guid};
}

} // namespace

std::optional<EFI_GUID> ParseGuidOrAlias(std::string_view text)
{
    for (const GuidAlias& alias : kGuidAliases) {
        if (text == alias.Alias) {
            return *alias.Guid;
        }
    }
    return host::ParseGuid(text);
}

std::optional<VariableId> ParseVariableId(std::string_view text)
{
    // Name-GUID, as efivarfs names its files.
    if (text.size() > kGuidTextLength + 1 && text[text.size() - kGuidTextLength - 1] == '-') {
        // The size test leaves at least one character for the name. A candidate that fails here
        // falls through to the next spelling.
        if (auto id = Combine(text.substr(0, text.size() - kGuidTextLength - 1),
                              host::ParseGuid(text.substr(text.size() - kGuidTextLength)))) {
            return id;
        }
    }
    // GUID-Name, as efivar spells it.
    if (text.size() > kGuidTextLength + 1 && text[kGuidTextLength] == '-') {
        if (auto id = Combine(text.substr(kGuidTextLength + 1), host::ParseGuid(text.substr(0, kGuidTextLength)))) {
            return id;
        }
    }
    // Name-alias.
    size_t dash = text.rfind('-');
    // The last dash splits, so Boot-Order-global gives the name Boot-Order and the alias global. A
    // dash at position 0 is refused because the name would be empty.
    if (dash != std::string_view::npos && dash > 0) {
        std::string_view alias = text.substr(dash + 1);
        for (const GuidAlias& known : kGuidAliases) {
            if (alias == known.Alias) {
                return Combine(text.substr(0, dash), *known.Guid);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::u16string> ParseVariableName(std::string_view text)
{
    std::optional<std::u16string> name = host::Utf8ToUcs2(text);
    // A 0 inside the name would end it early at the service boundary.
    if (name && name->find(u'\0') != std::u16string::npos) {
        return std::nullopt;
    }
    return name;
}

size_t Utf8SequenceLength(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : (lead >> 4) == 0xE ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
}

bool IsUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[i]));
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

} // namespace varsim
