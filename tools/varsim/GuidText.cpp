/*
 * Formats 16 raw GUID bytes by chaining two image-library helpers.
 */
#include "tools/varsim/GuidText.h"

namespace varsim {

std::string GuidBytesToText(const uint8_t* bytes) { return host::FormatGuid(host::GuidFromBytes(bytes)); }

} // namespace varsim
