// The signature checks of authenticated writes against the enrolled keys,
// and the digest that the signer of a time-based write has signed. All go
// through the signature service the module located at start-up.
#pragma once

#include "platform/Guid.h"
#include "platform/SignatureService.h"
#include "platform/Status.h"
#include "varstore/auth/AuthContext.h"
#include "varstore/store/StoreContext.h"
#include "varstore/store/StoredVariableData.h"

// The stored variable exists and was written with one of the authentication
// kinds in Kinds (EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, ...).
bool IsStoredAuthenticated(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid, UINT32 Kinds);

// The digest of a time-based write (name without its NUL, vendor GUID,
// attributes as a little-endian u32, the descriptor's time stamp, the data
// after the descriptor) with the SignedData's own digest algorithm, into
// Auth.VariableDigest. Descriptor is the write's data, DescriptorSize the
// descriptor's size (16 + dwLength), DataSize the whole write's size.
[[nodiscard]] EFI_STATUS ComputeVariableDigest(AuthContext& Auth, const CHAR16* Name, const EFI_GUID* VendorGuid,
                                               UINT32 Attributes, const UINT8* Descriptor, UINTN DescriptorSize,
                                               UINTN DataSize, UINTN* DigestSize);

// The SignedData over Digest was made by the enrolled PK (an X.509 or an
// RSA-2048 PK). EFI_SECURITY_VIOLATION or the service's refusal otherwise.
[[nodiscard]] EFI_STATUS VerifyWithPlatformKey(StoreContext& Store, const AuthContext& Auth, const UINT8* SignedData,
                                               UINTN SignedDataSize, const UINT8* Digest, UINTN DigestSize);
// The SignedData over Digest chains to one of the X.509 certificates stored
// in the key variable KeyName; EFI_SECURITY_VIOLATION otherwise.
[[nodiscard]] EFI_STATUS VerifyWithKeyVariable(StoreContext& Store, const AuthContext& Auth, const CHAR16* KeyName,
                                               const EFI_GUID* KeyGuid, const UINT8* SignedData, UINTN SignedDataSize,
                                               const UINT8* Digest, UINTN DigestSize);
