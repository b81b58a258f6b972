/*
 * Turns a status into text: its known name, or fixed-width hex when StatusName returns null.
 */
#include "tools/varsim/CommandFailure.h"

#include <cstdio>

namespace varsim {

std::string StatusText(EFI_STATUS status)
{
    if (const CHAR8* name = StatusName(status)) {
        return name;
    }
    // The prefix, 16 digits and the terminator take 19 of these 24 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(status));
    return text;
}

} // namespace varsim
