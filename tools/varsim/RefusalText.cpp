/*
 * Puts the refusal reports of the firmware into sentences and picks the one that explains a given
 * request. A RefusalWatch remembers how long the status-code log was when it was made, so it has
 * to be created before the request runs. Reason then goes through the later reports, takes the
 * first that concerns the variable and hands it to RefusalText. That function switches on the
 * reason code and reads the report's Detail according to it, with helpers for reasons that have
 * several variants.
 */
#include "tools/varsim/RefusalText.h"

#include <vector>

#include "platform/VariableAttributes.h"
#include "varstore/store/NvarRecord.h"
#include "tools/varsim/AttributeText.h"

namespace varsim {

namespace {

std::string Bytes(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// Keeps the low 32 bits, the width of an attribute mask; anything above them in a Detail has to be
// shifted down first, as NameRule does.
std::string Attributes(uint64_t attributes) { return AttributesToText(uint32_t(attributes)); }

// The detail of a name rule: the attributes the name takes (0 when the
// namespace does not define it), and those sent in the high half.
std::string NameRule(const host::RefusalReport& r, const char* space)
{
    // Detail packs two masks. For 0x0000000700000003 the name takes attributes 3 and the request
    // sent 7, so the text reads "must be written with attributes" 3 "not" 7, both spelled out by
    // Attributes.
    const uint64_t wanted = r.Detail & 0xFFFFFFFFu;
    const std::string name = Ucs2ToDisplay(r.Name);
    // A mask of 0 cannot be a requirement here: it marks a name the namespace does not know, and
    // the attributes sent are then left out of the text.
    return wanted == 0 ? name + " is not a name the " + space + " defines"
                       : name + " must be written with attributes " + Attributes(wanted) + ", not " +
                             Attributes(r.Detail >> 32);
}

// The detail tells which keys would have been accepted, not which key signed. A value without a
// case gets the general sentence, so a new detail code still yields readable text.
std::string SignerText(uint64_t keys)
{
    switch (keys) {
    case REFUSAL_SIGNED_FOR_PK: return "not signed by the platform key (PK)";
    case REFUSAL_SIGNED_FOR_KEK_OR_PK: return "not signed by a key in KEK, nor by the platform key (PK)";
    case REFUSAL_SIGNED_FOR_DBR_KEK_OR_PK: return "not signed by a key in dbr or KEK, nor by the platform key (PK)";
    case REFUSAL_SIGNED_BY_OWN_CERTIFICATE: return "the signature does not verify with the key the write carries";
    default: return "not signed by a key the firmware trusts";
    }
}

// Separates a policy about the content of the write from the three kinds of lock, because the
// first can be met by changing the request while a lock depends on the state of the variable or of
// another one.
std::string PolicyText(uint64_t detail)
{
    switch (detail) {
    case REFUSAL_POLICY_SIZE_OR_ATTRIBUTES: return "a write policy rules out this size or these attributes";
    case REFUSAL_POLICY_LOCKED: return "a write policy has locked the variable";
    case REFUSAL_POLICY_LOCKED_ON_CREATE: return "a write policy locks the variable once it exists";
    case REFUSAL_POLICY_LOCKED_ON_STATE: return "a write policy locks the variable while its state variable says so";
    default: return "a write policy refuses it";
    }
}

// Detail names the property that failed; an unlisted value still names the registry as the source
// of the refusal.
std::string PropertyText(uint64_t detail)
{
    switch (detail) {
    case REFUSAL_PROPERTY_READ_ONLY: return "the variable check registry marks it read-only";
    case REFUSAL_PROPERTY_ATTRIBUTES: return "the variable check registry requires other attributes";
    case REFUSAL_PROPERTY_SIZE: return "the variable check registry rules out this size";
    default: return "the variable check registry refuses it";
    }
}

// Covers both the overwrite request and its lock, since the two share one refusal reason and
// differ by detail.
std::string MemoryOverwriteText(uint64_t detail)
{
    switch (detail) {
    case REFUSAL_MOR_FORM: return "the memory-overwrite variables take NV,BS,RT and one byte of a defined value "
                                  "(the lock also an 8-byte key)";
    case REFUSAL_MOR_LOCK_DELETE: return "the memory-overwrite lock is never deleted";
    case REFUSAL_MOR_LOCKED: return "the memory-overwrite request is locked";
    case REFUSAL_MOR_WRONG_KEY: return "the key does not open the memory-overwrite lock";
    default: return "the memory-overwrite lock refuses it";
    }
}

// Detail tells who may write or when, so the sentence points to what is missing: the firmware
// itself, an earlier boot phase, key-management access or a signature.
std::string SecureBootText(uint64_t detail)
{
    switch (detail) {
    case REFUSAL_SECURE_BOOT_FIRMWARE_ONLY: return "the firmware alone writes this Secure Boot variable";
    case REFUSAL_SECURE_BOOT_PRE_BOOT_ONLY: return "this Secure Boot setting changes only before a boot option starts";
    case REFUSAL_SECURE_BOOT_KEY_MANAGEMENT_ONLY: return "this Secure Boot setting needs key-management access";
    case REFUSAL_SECURE_BOOT_SIGNED_ONLY: return "once the operating system runs, only a signed write changes it";
    default: return "a Secure Boot guard refuses it";
    }
}

// Some refusals are reported without a variable; an empty name is how they are recognised.
bool Named(const host::RefusalReport& report) { return !report.Name.empty(); }

// A report without a name matches any id, since it cannot be ruled out as the cause. A named one
// must agree in both name and GUID, so a variable of the same name under another GUID does not
// match.
bool About(const host::RefusalReport& report, const VariableId& id)
{
    return !Named(report) || (report.Name == id.Name && CompareGuid(&report.Guid, &id.Guid));
}

} // namespace

std::string RefusalText(const host::RefusalReport& r)
{
    // The meaning of Detail depends on the reason: a byte count, an attribute mask, an offset, a
    // sub-code or a plain yes or no. A case must read it the way the reporting side filled it in.
    const uint64_t d = r.Detail;
    switch (r.Reason) {
    case REFUSAL_NO_NAME: return "a variable needs a name and a vendor GUID";
    case REFUSAL_UNDEFINED_ATTRIBUTES:
        return "attribute bits " + Attributes(d) + " are not defined (AP, 0x40, is the highest)";
    case REFUSAL_RUNTIME_WITHOUT_BOOT_SERVICE: return "RT requires BS";
    case REFUSAL_DATA_WITHOUT_BUFFER: return Bytes(d) + " of data announced without a buffer";
    case REFUSAL_VOLATILE_AT_RUNTIME:
        return "volatile variables are neither created, changed nor deleted after exit of boot services";
    case REFUSAL_NO_RUNTIME_ACCESS:
        return "after exit of boot services only variables with RT can be written";
    case REFUSAL_GLOBAL_NAME: return NameRule(r, "global variable namespace");
    case REFUSAL_GLOBAL_DATA:
        // Detail is the size sent, and is used for Timeout alone. Any other name under this reason
        // gets the PlatformLang sentence, so a further variable with a data rule would need its
        // own branch.
        return r.Name == u"Timeout" ? "Timeout holds 2 bytes (seconds as a UINT16), not " + std::to_string(d)
                                    : "PlatformLang holds one NUL-terminated language code listed in "
                                      "PlatformLangCodes, without ';'";
    // Shares NameRule with the global namespace, so Detail carries the two packed masks here as
    // well.
    case REFUSAL_IMAGE_SECURITY_NAME: return NameRule(r, "image security database (db, dbx, dbt, dbr)");
    case REFUSAL_HARDWARE_ERROR_NAME:
        return "hardware error records are named HwErrRec#### (four hex digits) under the hardware error record GUID";
    case REFUSAL_VOLATILITY_CHANGE: return "a variable never changes between volatile and non-volatile";
    case REFUSAL_VOLATILE_DEFAULT:
        return "a variable with a defaults value is non-volatile; it is not written volatile";
    case REFUSAL_NO_STORE: return "no store takes variables of these attributes";
    case REFUSAL_ATTRIBUTES_CHANGE: return "the variable is stored with other attributes";
    case REFUSAL_DATA_TOO_LARGE: return "SetVariable takes at most " + Bytes(d) + " of data";
    case REFUSAL_NAME_TOO_LARGE: return "the name is longer than the store (" + Bytes(d) + ")";
    case REFUSAL_RECORD_LIMIT:
        // Two limits appear in the text: NVAR_MAX_SIZE for the whole record, and Detail for what
        // remains once header, GUID and name are taken off. The second therefore shrinks as the
        // name grows.
        return "the data do not fit one record: a record holds at most " + Bytes(NVAR_MAX_SIZE) +
               ", and with its header, this GUID and this name that leaves " + Bytes(d) +
               " for the data (an append's stored data included)";
    case REFUSAL_STORE_FULL: return "the store has no room for it, even after a rebuild";
    case REFUSAL_NOT_FOUND:
        // A nonzero detail means the variable can be read but comes from a defaults image, so a
        // delete finds nothing in the store to remove. Zero means there is no such variable.
        return d != 0 ? "served from a defaults image; it has no store copy to delete"
                      : "no variable of this name under this GUID";
    case REFUSAL_DEFAULTS_IMAGE: return "the defaults images are not deleted";
    case REFUSAL_DEFAULTS_REPLACEMENT:
        return "a new defaults image must hold the same variables with the same attributes, sizes and protected "
               "contents";
    case REFUSAL_CHECK_REGISTRY: return PropertyText(d);
    case REFUSAL_WRITE_POLICY: return PolicyText(d);
    case REFUSAL_AFTER_END_OF_BOOT: return "the firmware makes this setup variable read-only at exit of boot services";
    case REFUSAL_MEMORY_OVERWRITE: return MemoryOverwriteText(d);
    case REFUSAL_SECURE_BOOT_VARIABLE: return SecureBootText(d);
    case REFUSAL_PASSWORD_FEATURE_OFF: return "the setup password feature is off (byte 3218 of Setup)";
    case REFUSAL_PASSWORD_NOT_SET: return "no setup password is set: only six zero bytes verify, and the mailbox locks";
    case REFUSAL_PASSWORD_WRONG: return "wrong password: the mailbox locks";
    case REFUSAL_PASSWORD_ATTEMPTS:
        return "three wrong passwords while locked: verification is refused until the next boot";
    case REFUSAL_PASSWORD_LOCKED: return "the mailbox is locked: verify a password first";
    case REFUSAL_PASSWORD_LENGTH: return "a new password has 3 to 20 characters (6 to 40 bytes), not " + Bytes(d);
    case REFUSAL_PASSWORD_NOT_STORED: return "the new password could not be stored";
    case REFUSAL_MAILBOX_RUNTIME_ACCESS: return "the lock state is never written with runtime access";
    case REFUSAL_MAILBOX_LOCKED:
        // Nonzero detail selects the MonotonicCounter rule; zero is the general case for other
        // variables behind the lock.
        return d != 0 ? "the lock mailbox is locked and its write lock armed: MonotonicCounter only steps by one"
                      : "the lock mailbox is locked and its write lock armed: this variable needs a verified password "
                        "($SETUPPASSWD) or a time-based signature";
    case REFUSAL_COUNTER_BASED: return "counter-based authenticated writes (AW) are not supported";
    case REFUSAL_AUTH_KIND_CHANGE:
        // Detail holds the attributes of the stored variable, not those of the request, so the
        // text shows what kind it has to remain.
        return "an authenticated variable (" + Attributes(d) + ") is not rewritten as a plain one or as the other kind";
    case REFUSAL_AUTH_NO_DESCRIPTOR: return "an authenticated variable changes only with an authentication descriptor";
    case REFUSAL_NO_SIGNATURE_SERVICE:
        return "the signature service is not there yet: authenticated writes wait for it";
    case REFUSAL_AUTH_MALFORMED:
        // Zero is reserved for data too short to hold a descriptor; other values are the offset of
        // the offending field, so 16 reads "the field at offset 16".
        return d == 0 ? "the data are too short for an authentication descriptor"
                      : "the authentication descriptor is malformed (the field at offset " + std::to_string(d) + ")";
    case REFUSAL_AUTH_BAD_TIME_STAMP:
        return "the time stamp is no calendar time, or its pad, nanosecond, time zone or daylight fields are not 0";
    case REFUSAL_AUTH_REPLAYED:
        // The stored stamp or count is printed as the plain number it was reported as, with no
        // conversion to a date.
        return "replayed: the time stamp (or count) is not later than the stored one (" + std::to_string(d) + ")";
    case REFUSAL_AUTH_KEY_VOLATILE: return "Secure Boot key variables are non-volatile (NV)";
    case REFUSAL_AUTH_UNTRUSTED_SIGNER: return SignerText(d);
    case REFUSAL_AUTH_SIGNER_CHANGED: return "signed by another key than the one that created the variable";
    case REFUSAL_AUTH_SIGNATURE_LISTS:
        // Two details have a sentence of their own, a certificate that is too short and a stored
        // value with trailing bytes. The rest fall to the general one about invalid lists.
        return d == REFUSAL_LISTS_CERTIFICATE_SHORT ? "a KEK certificate does not fill its signature entry"
               : d == REFUSAL_LISTS_STORED_NOT_WHOLE
                   ? "the stored value has bytes after its last signature list: nothing is appended to it"
                   : "the data are not valid signature lists";
    case REFUSAL_AUTH_PLATFORM_KEY_FORM:
        // The append is told apart because it is refused whatever the data are; other details
        // concern the form of the list.
        return d == REFUSAL_PK_APPEND ? "PK is replaced or deleted, never appended to"
                                      : "PK holds one signature list with one key";
    case REFUSAL_AUTH_RECORD_UNREADABLE:
        return "the stored time stamp, signer or key lists cannot be read as written: only the owner's delete in "
               "setup touches it";
    case REFUSAL_AUTH_DIGEST: return "the signature names no digest this firmware computes";
    case REFUSAL_READ_HIDDEN_AT_RUNTIME: return "a boot-service variable: the operating system no longer sees it";
    }
    // The switch has no default, so a compiler can point out a reason without a case. At run time
    // such a reason is shown by its number, which keeps the refusal visible.
    return "refused for reason " + std::to_string(unsigned(r.Reason));
}

std::string ReadFailureReason(const std::string& driverReason, EFI_STATUS status)
{
    // The driver's reason wins whenever there is one. Without it, EFI_NOT_FOUND alone is
    // explained; for other statuses the empty string is passed on, and the caller has to show the
    // status itself.
    if (!driverReason.empty() || status != EFI_NOT_FOUND) {
        return driverReason;
    }
    return "no variable of this name under this GUID";
}

// Takes the current length of the log as its mark. With 12 reports present first_ is 12, and what
// is appended afterwards counts as belonging to the request. The board is held by reference and
// must outlive the watch.
RefusalWatch::RefusalWatch(host::Board& board)
    : board_(board), first_(board.Platform().StatusCodes().Reports().size())
{
}

std::string RefusalWatch::Reason(const VariableId& id, host::VariableSmiClient* caller) const
{
    // Read afresh on each call, so a watch kept over several requests also returns older refusals.
    // Make a new one per request to keep their reasons apart.
    const std::vector<host::RefusalReport> refusals =
        host::RefusalsSince(board_.Platform().StatusCodes(), first_);
    // Reports are examined in the order they are returned and the first match ends the search, so
    // later refusals of the same variable do not appear.
    for (size_t i = 0; i < refusals.size(); ++i) {
        if (!About(refusals[i], id)) {
            continue;
        }
        std::string text = RefusalText(refusals[i]);
        // The firmware's own write that refused, reported just before.
        if (refusals[i].Reason == REFUSAL_PASSWORD_NOT_STORED && i > 0) {
            const host::RefusalReport& inner = refusals[i - 1];
            text += ": " + (Named(inner) ? Ucs2ToDisplay(inner.Name) + ": " : std::string()) + RefusalText(inner);
        }
        if (refusals[i].Reason == REFUSAL_STORE_FULL && caller != nullptr) {
            // Asks the firmware again after the refusal, so the figures show the store as it is
            // now. The attributes are fixed to a non-volatile runtime variable and do not follow
            // the request. The refusals were gathered into a local vector beforehand, so reports
            // raised by this query do not disturb the loop.
            host::SmiQueryReply query = caller->QueryVariableInfo(
                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
            // A failed query costs the figures alone; the refusal itself is still returned.
            if (!EFI_ERROR(query.Status)) {
                text += ": " + std::to_string(query.RemainingVariableStorageSize) + " of " +
                        std::to_string(query.MaximumVariableStorageSize) + " bytes remain";
            }
        }
        return text;
    }
    // Empty means that no report since the mark concerned this variable, which callers can pass to
    // ReadFailureReason for a reason based on the status.
    return "";
}

} // namespace varsim
