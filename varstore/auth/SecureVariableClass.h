// Which signer an authenticated write must prove, by the variable's name and
// vendor GUID. Names compare exactly (same length, same code units).
#pragma once

#include "platform/Guid.h"

enum class SecureVariableClass {
    SignatureDatabase, // any name under EFI_IMAGE_SECURITY_DATABASE_GUID: a KEK certificate, else PK
    PlatformKey,       // "PK" (EFI_GLOBAL_VARIABLE): PK
    KeyExchangeKey,    // "KEK" (EFI_GLOBAL_VARIABLE): PK
    OsRecovery,        // "OsRecoveryOrder", "OsRecovery####": dbr, else KEK, else PK
    PrivateVariable,   // everything else: the signer bound at creation
};

bool IsPlatformKey(const CHAR16* Name, const EFI_GUID* Guid);
bool IsKeyExchangeKey(const CHAR16* Name, const EFI_GUID* Guid);
// "OsRecoveryOrder" in EFI_GLOBAL_VARIABLE, or "OsRecovery" and exactly four
// upper-case hexadecimal digits under any GUID.
bool IsOsRecoveryVariable(const CHAR16* Name, const EFI_GUID* Guid);
// An OS recovery option: "OsRecovery" and exactly four upper-case
// hexadecimal digits, whatever the vendor GUID.
bool IsOsRecoveryOption(const CHAR16* Name);

SecureVariableClass ClassifySecureVariable(const CHAR16* Name, const EFI_GUID* Guid);

// The four classes of the Secure Boot key hierarchy (all but PrivateVariable).
inline bool IsSecureBootKeyClass(SecureVariableClass Class) { return Class != SecureVariableClass::PrivateVariable; }
