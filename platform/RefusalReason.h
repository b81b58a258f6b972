// Why the variable driver refused a request: a diagnostic beside the status.
// The status is what the caller acts on and is never changed by this; the
// reason says which rule answered, for a person reading the board's debug
// log (real firmware routes debug status codes there; a board without a
// status-code service drops them).
//
// Each refusal is one status code report of type EFI_DEBUG_CODE, value
// NVRAM_DEBUG_REQUEST_REFUSED, whose extended data (type
// NVRAM_REFUSAL_DETAIL_GUID) is little-endian:
//   0x00 u16      Reason  REFUSAL_*
//   0x02 u16      0
//   0x04 u64      Detail  what the rule measured or expected (said at each reason), else 0
//   0x0C GUID     the vendor GUID of the variable refused, zero when the rule does not know it
//   0x1C CHAR16[] its name and a 0x0000 (just the 0x0000 when not known); a name of more than
//                 NVRAM_DROPPED_NAME_MAX characters is cut to that many
// A request may cause several: writes the firmware makes on its own behalf
// (the lock mailbox, the password store) report theirs under their own
// names, and a rule that passes on a refusal from such a write
// (REFUSAL_PASSWORD_NOT_STORED) reports after it.
#pragma once

#include "platform/Platform.h"

inline constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_DEBUG_REQUEST_REFUSED = 0x03108003;
inline constexpr EFI_GUID NVRAM_REFUSAL_DETAIL_GUID = {
    0x2F6C1A5D, 0x7B3E, 0x4C81, {0xA4, 0x19, 0x5E, 0xD2, 0x0B, 0x8F, 0x63, 0xC7}};
inline constexpr UINT16 NVRAM_REFUSAL_DETAIL_SIZE = 12; // up to the GUID

enum REFUSAL_REASON : UINT16 {
    // Name and attribute rules. Detail: the attributes of the request unless said.
    REFUSAL_NO_NAME = 1,                  // no name, an empty name or no vendor GUID
    REFUSAL_UNDEFINED_ATTRIBUTES = 2,     // detail: the undefined bits
    REFUSAL_RUNTIME_WITHOUT_BOOT_SERVICE = 3,
    REFUSAL_DATA_WITHOUT_BUFFER = 4,      // detail: the size
    REFUSAL_VOLATILE_AT_RUNTIME = 5,      // a volatile write or delete after exit of boot services
    REFUSAL_NO_RUNTIME_ACCESS = 6,        // after exit of boot services: a write without RT, or of a variable
                                          // stored without it
    REFUSAL_GLOBAL_NAME = 7,              // detail: the attributes the name takes (0: not defined), and those
                                          // sent (without AP) in the high 32 bits
    REFUSAL_GLOBAL_DATA = 8,              // detail: the size ("Timeout" holds 2 bytes; "PlatformLang" one listed code)
    REFUSAL_IMAGE_SECURITY_NAME = 9,      // detail: as REFUSAL_GLOBAL_NAME
    REFUSAL_HARDWARE_ERROR_NAME = 10,
    REFUSAL_VOLATILITY_CHANGE = 11,       // detail: the attributes of the stored copy's store (NV or not)
    REFUSAL_VOLATILE_DEFAULT = 12,        // a volatile write of a variable with a defaults value
    REFUSAL_NO_STORE = 13,                // no store takes variables of these attributes
    REFUSAL_ATTRIBUTES_CHANGE = 14,       // the stored variable (or its default) has other attributes
    // Size rules.
    REFUSAL_DATA_TOO_LARGE = 20,          // detail: the most data one request carries
    REFUSAL_NAME_TOO_LARGE = 21,          // detail: the target store's size
    REFUSAL_RECORD_LIMIT = 22,            // detail: the most data (an append's stored data included) one
                                          // record of this name, GUID and attributes holds
    REFUSAL_STORE_FULL = 23,              // no room even after a rebuild; detail: the data bytes of the write
    // Deletes and defaults.
    REFUSAL_NOT_FOUND = 30,               // a delete without a writable copy; detail 1 when a defaults image serves it
    REFUSAL_DEFAULTS_IMAGE = 31,          // "StdDefaults"/"MfgDefaults" are not deleted
    REFUSAL_DEFAULTS_REPLACEMENT = 32,    // a new defaults image that changes its variables
    // Protections.
    REFUSAL_CHECK_REGISTRY = 40,          // the check registry refuses it; detail: its status
    REFUSAL_WRITE_POLICY = 41,            // a write policy refuses it; detail: REFUSAL_POLICY_*
    REFUSAL_AFTER_END_OF_BOOT = 42,       // a setup variable the firmware makes read-only at exit of boot services
    REFUSAL_MEMORY_OVERWRITE = 43,        // the memory-overwrite request and its lock; detail: REFUSAL_MOR_*
    REFUSAL_SECURE_BOOT_VARIABLE = 44,    // guarded by phase or caller; detail: REFUSAL_SECURE_BOOT_*
    // Lock mailbox and setup passwords.
    REFUSAL_PASSWORD_FEATURE_OFF = 50,
    REFUSAL_PASSWORD_NOT_SET = 51,        // only six zero bytes verify while no password is set
    REFUSAL_PASSWORD_WRONG = 52,          // detail: the failed attempts while locked
    REFUSAL_PASSWORD_ATTEMPTS = 53,       // three wrong passwords while locked
    REFUSAL_PASSWORD_LOCKED = 54,         // a password change while the mailbox is locked
    REFUSAL_PASSWORD_LENGTH = 55,         // detail: the bytes of the new password
    REFUSAL_PASSWORD_NOT_STORED = 56,     // the password store refused the change; detail: its status
    REFUSAL_MAILBOX_RUNTIME_ACCESS = 57,  // "NvLockMailbox" is never written with RT
    REFUSAL_MAILBOX_LOCKED = 58,          // locked and armed: detail 1 for the monotonic counter's step rule
    // Authenticated writes.
    REFUSAL_COUNTER_BASED = 60,           // AW writes are not served, nor a counter-based delete of a key
    REFUSAL_AUTH_KIND_CHANGE = 61,        // detail: the stored kind (0x10 or 0x20)
    REFUSAL_AUTH_NO_DESCRIPTOR = 62,      // an authenticated write or delete without data
    REFUSAL_NO_SIGNATURE_SERVICE = 63,
    REFUSAL_AUTH_MALFORMED = 64,          // the descriptor; detail: the offset of the field at fault (0: too short)
    REFUSAL_AUTH_BAD_TIME_STAMP = 65,     // a time stamp that is no date, or with non-zero zone fields
    REFUSAL_AUTH_REPLAYED = 66,           // not later than the stored time stamp (seconds since 1970) or count: detail
    REFUSAL_AUTH_KEY_VOLATILE = 67,       // a Secure Boot key variable without NV
    REFUSAL_AUTH_UNTRUSTED_SIGNER = 68,   // detail: REFUSAL_SIGNED_*
    REFUSAL_AUTH_SIGNER_CHANGED = 69,     // a private variable signed by another signer than its first
    REFUSAL_AUTH_SIGNATURE_LISTS = 70,    // detail: REFUSAL_LISTS_*
    REFUSAL_AUTH_PLATFORM_KEY_FORM = 71,  // detail: REFUSAL_PK_*
    REFUSAL_AUTH_RECORD_UNREADABLE = 72,  // the stored time stamp, signer or key lists cannot be read as written
    REFUSAL_AUTH_DIGEST = 73,             // the signature service names no digest this firmware computes
    REFUSAL_READ_HIDDEN_AT_RUNTIME = 80,  // a read of a boot-service-only variable after exit of boot services
};

// REFUSAL_CHECK_REGISTRY's detail: the property rule that refused.
inline constexpr UINT64 REFUSAL_PROPERTY_READ_ONLY = 1;
inline constexpr UINT64 REFUSAL_PROPERTY_ATTRIBUTES = 2;
inline constexpr UINT64 REFUSAL_PROPERTY_SIZE = 3;

// REFUSAL_WRITE_POLICY's detail.
inline constexpr UINT64 REFUSAL_POLICY_SIZE_OR_ATTRIBUTES = 1;
inline constexpr UINT64 REFUSAL_POLICY_LOCKED = 2;
inline constexpr UINT64 REFUSAL_POLICY_LOCKED_ON_CREATE = 3;
inline constexpr UINT64 REFUSAL_POLICY_LOCKED_ON_STATE = 4;

// REFUSAL_MEMORY_OVERWRITE's detail.
inline constexpr UINT64 REFUSAL_MOR_FORM = 1;        // not the attributes, size or value the variable takes
inline constexpr UINT64 REFUSAL_MOR_LOCK_DELETE = 2; // the lock variable is never deleted
inline constexpr UINT64 REFUSAL_MOR_LOCKED = 3;      // locked, and no key opens it this way
inline constexpr UINT64 REFUSAL_MOR_WRONG_KEY = 4;

// REFUSAL_SECURE_BOOT_VARIABLE's detail.
inline constexpr UINT64 REFUSAL_SECURE_BOOT_FIRMWARE_ONLY = 1;      // the firmware's alone (or written once, before boot)
inline constexpr UINT64 REFUSAL_SECURE_BOOT_PRE_BOOT_ONLY = 2;      // changed only before a boot option starts
inline constexpr UINT64 REFUSAL_SECURE_BOOT_KEY_MANAGEMENT_ONLY = 3; // needs the key-management access granted
inline constexpr UINT64 REFUSAL_SECURE_BOOT_SIGNED_ONLY = 4;        // at runtime only a signed write changes it

// REFUSAL_AUTH_UNTRUSTED_SIGNER's detail: the keys the signature was held against.
inline constexpr UINT64 REFUSAL_SIGNED_FOR_PK = 1;            // PK, KEK
inline constexpr UINT64 REFUSAL_SIGNED_FOR_KEK_OR_PK = 2;     // db, dbx, dbt, dbr
inline constexpr UINT64 REFUSAL_SIGNED_FOR_DBR_KEK_OR_PK = 3; // OsRecoveryOrder, OsRecovery####
inline constexpr UINT64 REFUSAL_SIGNED_BY_OWN_CERTIFICATE = 4; // the key the write carries does not verify it

// REFUSAL_AUTH_PLATFORM_KEY_FORM's detail.
inline constexpr UINT64 REFUSAL_PK_APPEND = 1;
inline constexpr UINT64 REFUSAL_PK_NOT_ONE_KEY = 2; // not one list holding one key

// REFUSAL_AUTH_SIGNATURE_LISTS's detail.
inline constexpr UINT64 REFUSAL_LISTS_MALFORMED = 1;
inline constexpr UINT64 REFUSAL_LISTS_CERTIFICATE_SHORT = 2;  // a KEK certificate that does not fill its entry
inline constexpr UINT64 REFUSAL_LISTS_STORED_NOT_WHOLE = 3;   // an append to stored lists with bytes behind them

// Reports one refusal through the status-code service the driver located;
// dropped without one.
void ReportRefusal(const PlatformContext* Platform, REFUSAL_REASON Reason, const CHAR16* Name,
                   const EFI_GUID* VendorGuid, UINT64 Detail);
