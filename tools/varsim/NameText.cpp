#include "tools/varsim/NameText.h"

#include <cstdio>

#include "host/image/Ucs2.h"
#include "tools/varsim/GuidText.h"

namespace varsim {

std::string Ucs2ToUtf8(std::u16string_view name) { return host::Ucs2ToUtf8(name); }

std::string Ucs2ToDisplay(std::u16string_view name)
{
    std::string text;
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F || c == u'\\') {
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

std::optional<VariableId> ParseVariableId(std::string_view text)
{
    if (text.size() < kGuidTextLength + 1 || text[text.size() - kGuidTextLength - 1] != '-') {
        return std::nullopt;
    }
    std::optional<EFI_GUID> guid = host::ParseGuid(text.substr(text.size() - kGuidTextLength));
    std::optional<std::u16string> name = ParseVariableName(text.substr(0, text.size() - kGuidTextLength - 1));
    if (!guid || !name) {
        return std::nullopt;
    }
    return VariableId{*name, *guid};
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

} // namespace varsim
