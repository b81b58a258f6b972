// GUIDs as text (registry format, "8be4df61-93ca-11d2-aa0d-00e098032b8c")
// and as the 16 bytes that images and messages hold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Guid.h"

namespace host {

// Accepts the registry format with or without braces, in either case.
std::optional<EFI_GUID> ParseGuid(std::string_view text);

// Lower-case registry format without braces.
std::string FormatGuid(const EFI_GUID& guid);

// The on-flash byte order: Data1, Data2, Data3 little-endian, then Data4.
std::array<uint8_t, 16> GuidBytes(const EFI_GUID& guid);
EFI_GUID GuidFromBytes(const uint8_t* bytes);
inline void PutGuid(uint8_t* at, const EFI_GUID& guid)
{
    const auto b = GuidBytes(guid);
    for (size_t i = 0; i < b.size(); ++i)
        at[i] = b[i];
}

} // namespace host
