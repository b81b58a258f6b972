// GUIDs as text: registry format in lower case, as efivarfs and efivar print
// them (8be4df61-93ca-11d2-aa0d-00e098032b8c). Parsing and formatting are the
// image library's; this adds the forms the tool meets in images.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/image/GuidText.h"

namespace varsim {

inline constexpr size_t kGuidTextLength = 36;

// The 16 bytes of a GUID as they lie in an image (unaligned, little-endian fields).
std::string GuidBytesToText(const uint8_t* bytes);
inline std::string GuidBytesToText(const std::array<uint8_t, 16>& bytes) { return GuidBytesToText(bytes.data()); }

} // namespace varsim
