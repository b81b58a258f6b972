/*
 * Sorts variables into signer classes by comparing names and GUIDs, with no state kept between
 * calls. ClassifySecureVariable asks the predicates one after another and takes the first that
 * holds. Names are read up to their terminating NUL, so they must have one.
 */
#include "varstore/auth/SecureVariableClass.h"

#include "platform/Guids.h"
#include "platform/Ucs2String.h"

namespace {

constexpr CHAR16 OS_RECOVERY_PREFIX[] = u"OsRecovery";
constexpr UINTN OS_RECOVERY_PREFIX_LENGTH = sizeof(OS_RECOVERY_PREFIX) / sizeof(CHAR16) - 1;
constexpr UINTN OS_RECOVERY_DIGITS = 4; // "%04X" of a 16-bit number

bool IsUpperHexDigit(CHAR16 c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

} // namespace

bool IsPlatformKey(const CHAR16* Name, const EFI_GUID* Guid)
{
    return CompareGuid(Guid, &EFI_GLOBAL_VARIABLE) && Ucs2Equal(Name, u"PK");
}

bool IsKeyExchangeKey(const CHAR16* Name, const EFI_GUID* Guid)
{
    return CompareGuid(Guid, &EFI_GLOBAL_VARIABLE) && Ucs2Equal(Name, u"KEK");
}

bool IsOsRecoveryVariable(const CHAR16* Name, const EFI_GUID* Guid)
{
    return (CompareGuid(Guid, &EFI_GLOBAL_VARIABLE) && Ucs2Equal(Name, u"OsRecoveryOrder")) ||
           IsOsRecoveryOption(Name);
}

bool IsOsRecoveryOption(const CHAR16* Name)
{
    // A Name shorter than the prefix differs at its NUL, so the function returns there and reads
    // nothing past it.
    for (UINTN i = 0; i < OS_RECOVERY_PREFIX_LENGTH; ++i) {
        if (Name[i] != OS_RECOVERY_PREFIX[i]) {
            return false;
        }
    }
    for (UINTN i = 0; i < OS_RECOVERY_DIGITS; ++i) {
        if (!IsUpperHexDigit(Name[OS_RECOVERY_PREFIX_LENGTH + i])) {
            return false;
        }
    }
    // The NUL must follow the fourth digit: OsRecovery001A passes, OsRecovery001A0 does not.
    return Name[OS_RECOVERY_PREFIX_LENGTH + OS_RECOVERY_DIGITS] == 0;
}

SecureVariableClass ClassifySecureVariable(const CHAR16* Name, const EFI_GUID* Guid)
{
    // Goes first because this GUID decides alone: even OsRecovery0001 under it is a
    // SignatureDatabase, though IsOsRecoveryOption accepts that name.
    if (CompareGuid(Guid, &EFI_IMAGE_SECURITY_DATABASE_GUID)) {
        return SecureVariableClass::SignatureDatabase;
    }
    if (IsPlatformKey(Name, Guid)) {
        return SecureVariableClass::PlatformKey;
    }
    if (IsKeyExchangeKey(Name, Guid)) {
        return SecureVariableClass::KeyExchangeKey;
    }
    if (IsOsRecoveryVariable(Name, Guid)) {
        return SecureVariableClass::OsRecovery;
    }
    return SecureVariableClass::PrivateVariable;
}
