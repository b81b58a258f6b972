/*
 * Translates EFI_STATUS values into the spelling of their constants and back, with one constant
 * table serving both directions. Both lookups scan it from the top and stop at the first match, so
 * an entry added there becomes known to both. The names are string literals, so a returned pointer
 * stays valid and must not be freed.
 */
#include "platform/Status.h"

namespace {

struct StatusNameEntry {
    EFI_STATUS Status;
    const CHAR8* Name;
};

// The # operator takes its argument before macro expansion, so the text is the constant's name
// even where the constant is itself a macro.
#define STATUS_ENTRY(s) {s, #s}
constexpr StatusNameEntry StatusNames[] = {
    STATUS_ENTRY(EFI_SUCCESS),
    STATUS_ENTRY(EFI_LOAD_ERROR),
    STATUS_ENTRY(EFI_INVALID_PARAMETER),
    STATUS_ENTRY(EFI_UNSUPPORTED),
    STATUS_ENTRY(EFI_BAD_BUFFER_SIZE),
    STATUS_ENTRY(EFI_BUFFER_TOO_SMALL),
    STATUS_ENTRY(EFI_NOT_READY),
    STATUS_ENTRY(EFI_DEVICE_ERROR),
    STATUS_ENTRY(EFI_WRITE_PROTECTED),
    STATUS_ENTRY(EFI_OUT_OF_RESOURCES),
    STATUS_ENTRY(EFI_VOLUME_CORRUPTED),
    STATUS_ENTRY(EFI_VOLUME_FULL),
    STATUS_ENTRY(EFI_NO_MEDIA),
    STATUS_ENTRY(EFI_MEDIA_CHANGED),
    STATUS_ENTRY(EFI_NOT_FOUND),
    STATUS_ENTRY(EFI_ACCESS_DENIED),
    STATUS_ENTRY(EFI_NO_RESPONSE),
    STATUS_ENTRY(EFI_NO_MAPPING),
    STATUS_ENTRY(EFI_TIMEOUT),
    STATUS_ENTRY(EFI_NOT_STARTED),
    STATUS_ENTRY(EFI_ALREADY_STARTED),
    STATUS_ENTRY(EFI_ABORTED),
    STATUS_ENTRY(EFI_ICMP_ERROR),
    STATUS_ENTRY(EFI_TFTP_ERROR),
    STATUS_ENTRY(EFI_PROTOCOL_ERROR),
    STATUS_ENTRY(EFI_INCOMPATIBLE_VERSION),
    STATUS_ENTRY(EFI_SECURITY_VIOLATION),
    STATUS_ENTRY(EFI_CRC_ERROR),
    STATUS_ENTRY(EFI_END_OF_MEDIA),
    STATUS_ENTRY(EFI_END_OF_FILE),
    STATUS_ENTRY(EFI_INVALID_LANGUAGE),
    STATUS_ENTRY(EFI_COMPROMISED_DATA),
    STATUS_ENTRY(EFI_IP_ADDRESS_CONFLICT),
    STATUS_ENTRY(EFI_HTTP_ERROR),
    STATUS_ENTRY(EFI_WARN_UNKNOWN_GLYPH),
    STATUS_ENTRY(EFI_WARN_DELETE_FAILURE),
    STATUS_ENTRY(EFI_WARN_WRITE_FAILURE),
    STATUS_ENTRY(EFI_WARN_BUFFER_TOO_SMALL),
    STATUS_ENTRY(EFI_WARN_STALE_DATA),
    STATUS_ENTRY(EFI_WARN_FILE_SYSTEM),
    STATUS_ENTRY(EFI_WARN_RESET_REQUIRED),
    STATUS_ENTRY(STORE_RESET_IN_PLACE),
    STATUS_ENTRY(PASSWORD_REQUEST_DONE),
};
#undef STATUS_ENTRY

bool SameText(const CHAR8* a, const CHAR8* b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    // True only when both strings end together: "EFI_END" against "EFI_END_OF_FILE" stops at 0 and
    // '_' and fails.
    return *a == *b;
}

} // namespace

const CHAR8* StatusName(EFI_STATUS status)
{
    for (const auto& entry : StatusNames) {
        if (entry.Status == status) {
            return entry.Name;
        }
    }
    // A status outside the table gives null, which the caller must handle before using the name as
    // text.
    return nullptr;
}

bool StatusFromName(const CHAR8* name, EFI_STATUS* status)
{
    if (name == nullptr || status == nullptr) {
        return false;
    }
    for (const auto& entry : StatusNames) {
        if (SameText(entry.Name, name)) {
            *status = entry.Status;
            return true;
        }
    }
    // On this path *status keeps its earlier value.
    return false;
}
