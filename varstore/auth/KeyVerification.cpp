#include "varstore/auth/KeyVerification.h"

#include "platform/Guids.h"
#include "platform/Memory.h"
#include "platform/Try.h"
#include "platform/Ucs2String.h"
#include "varstore/write/AuthDescriptor.h"
#include "varstore/auth/SignatureList.h"
#include "varstore/auth/SignedDataDigest.h"
#include "varstore/store/StoreTable.h"

namespace {

// One signature's key material: its data after the owner GUID.
struct KeyMaterial {
    const UINT8* Bytes;
    UINTN Size;
};

// Strips the owner GUID from an entry: a 272-byte RSA-2048 entry leaves the 256-byte modulus. The
// result points into the list and is not a copy.
KeyMaterial SignatureKey(const SignatureListHeader& List, UINTN Index)
{
    return {SignatureEntry(List, Index) + SIGNATURE_OWNER_SIZE, List.SignatureSize - SIGNATURE_OWNER_SIZE};
}

// The SignedData's digest algorithm as a SIGNED_DATA_ALGORITHM_* code. The
// driver reads a DER SignedData itself, which spares the service a second
// parse of the same message; only what it cannot read (a BER encoding, say)
// goes to the service's own answer (operation 6), so that every message the
// service accepts is still accepted.
EFI_STATUS SignerDigestAlgorithm(const SIGNATURE_SERVICE_PROTOCOL* Service, const UINT8* SignedData,
                                 UINTN SignedDataSize, UINT8* Algorithm)
{
    *Algorithm = SignedDataDigestAlgorithm(SignedData, SignedDataSize);
    if (*Algorithm != 0) {
        return EFI_SUCCESS;
    }
    UINT8 none = 0;
    UINT8* answer = &none;
    UINTN answerSize = sizeof(none);
    EFI_TRY(Service->SignedDataCheck(Service, SignedData, SignedDataSize, nullptr, 0, &answer, &answerSize,
                                     SIGNED_DATA_DIGEST_ALGORITHM, 1));
    if (answer == nullptr || answerSize < 1) {
        return EFI_UNSUPPORTED;
    }
    *Algorithm = answer[0];
    return EFI_SUCCESS;
}

} // namespace

bool IsStoredAuthenticated(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid, UINT32 Kinds)
{
    UINT32 attributes = 0;
    const UINT8* data = nullptr;
    UINTN size = 0;
    return !EFI_ERROR(LookupVariableData(Store, Name, Guid, &attributes, &data, &size)) && (attributes & Kinds) != 0;
}

EFI_STATUS ComputeVariableDigest(AuthContext& Auth, const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                 const UINT8* Descriptor, UINTN DescriptorSize, UINTN DataSize, UINTN* DigestSize)
{
    const SIGNATURE_SERVICE_PROTOCOL* service = Auth.SignatureService;
    const UINT8* signedData = Descriptor + AUTH2_SIGNED_DATA_OFFSET;
    UINTN signedDataSize = DescriptorSize - AUTH2_SIGNED_DATA_OFFSET;
    UINT8 algorithmCode = 0;
    EFI_TRY(SignerDigestAlgorithm(service, signedData, signedDataSize, &algorithmCode));
    const EFI_GUID* algorithm = nullptr;
    UINTN size = 0;
    switch (algorithmCode) {
    case SIGNED_DATA_ALGORITHM_SHA256:
        algorithm = &EFI_HASH_ALGORITHM_SHA256_GUID;
        size = 32;
        break;
    case SIGNED_DATA_ALGORITHM_SHA384:
        algorithm = &EFI_HASH_ALGORITHM_SHA384_GUID;
        size = 48;
        break;
    case SIGNED_DATA_ALGORITHM_SHA512:
        algorithm = &EFI_HASH_ALGORITHM_SHA512_GUID;
        size = 64;
        break;
    default:
        return EFI_UNSUPPORTED;
    }
    UINT8 attributes[sizeof(UINT32)];
    Store32(attributes, Attributes);
    const UINT8* ranges[] = {reinterpret_cast<const UINT8*>(Name), reinterpret_cast<const UINT8*>(VendorGuid),
                             attributes, Descriptor, Descriptor + DescriptorSize};
    const UINTN lengths[] = {Ucs2Length(Name) * sizeof(CHAR16), sizeof(EFI_GUID), sizeof(attributes), EFI_TIME_SIZE,
                             DataSize - DescriptorSize};
    EFI_STATUS hashed = service->ComputeHash(service, algorithm, 5, ranges, lengths, Auth.VariableDigest);
    if (EFI_ERROR(hashed)) {
        return hashed;
    }
    *DigestSize = size;
    return EFI_SUCCESS;
}

EFI_STATUS VerifyWithPlatformKey(StoreContext& Store, const AuthContext& Auth, const UINT8* SignedData,
                                 UINTN SignedDataSize, const UINT8* Digest, UINTN DigestSize)
{
    const UINT8* pk = nullptr;
    UINTN pkSize = 0;
    if (EFI_ERROR(LookupVariableData(Store, u"PK", &EFI_GLOBAL_VARIABLE, nullptr, &pk, &pkSize)) || pkSize == 0) {
        return EFI_SECURITY_VIOLATION;
    }
    // The stored PK is read as hostile as any other input: its first list
    // must lie inside the data and hold at least one whole signature.
    UINTN offset = 0;
    SignatureListHeader list;
    if (!NextSignatureList(pk, pkSize, &offset, &list) || SignatureCount(list) == 0) {
        return EFI_SECURITY_VIOLATION;
    }
    KeyMaterial key = SignatureKey(list, 0);
    UINT8 operation = 0;
    const UINT8* trusted = nullptr;
    UINTN trustedSize = 0;
    if (CompareGuid(&list.SignatureType, &EFI_CERT_RSA2048_GUID)) {
        operation = SIGNED_DATA_SIGNER_RSA_KEY;
    } else if (CompareGuid(&list.SignatureType, &EFI_CERT_X509_GUID)) {
        operation = SIGNED_DATA_VERIFY_ROOT_CERT;
        trusted = key.Bytes;
        trustedSize = key.Size;
    } else {
        return EFI_SECURITY_VIOLATION;
    }
    const SIGNATURE_SERVICE_PROTOCOL* service = Auth.SignatureService;
    UINT8* answer = const_cast<UINT8*>(Digest);
    UINTN answerSize = DigestSize;
    EFI_TRY(service->SignedDataCheck(service, SignedData, SignedDataSize, trusted, trustedSize, &answer, &answerSize,
                                     operation, 2));
    if (answer == nullptr || answerSize != key.Size || CompareMem(answer, key.Bytes, key.Size) != 0) {
        return EFI_SECURITY_VIOLATION;
    }
    return EFI_SUCCESS;
}

EFI_STATUS VerifyWithKeyVariable(StoreContext& Store, const AuthContext& Auth, const CHAR16* KeyName,
                                 const EFI_GUID* KeyGuid, const UINT8* SignedData, UINTN SignedDataSize,
                                 const UINT8* Digest, UINTN DigestSize)
{
    const UINT8* keys = nullptr;
    UINTN keysSize = 0;
    if (EFI_ERROR(LookupVariableData(Store, KeyName, KeyGuid, nullptr, &keys, &keysSize)) || keysSize == 0) {
        return EFI_SECURITY_VIOLATION;
    }
    const SIGNATURE_SERVICE_PROTOCOL* service = Auth.SignatureService;
    UINTN offset = 0;
    SignatureListHeader list;
    while (NextSignatureList(keys, keysSize, &offset, &list)) {
        if (!CompareGuid(&list.SignatureType, &EFI_CERT_X509_GUID)) {
            continue;
        }
        UINTN count = SignatureCount(list);
        for (UINTN i = 0; i < count; ++i) {
            KeyMaterial certificate = SignatureKey(list, i);
            UINT8* answer = const_cast<UINT8*>(Digest);
            UINTN answerSize = DigestSize;
            if (!EFI_ERROR(service->SignedDataCheck(service, SignedData, SignedDataSize, certificate.Bytes,
                                                    certificate.Size, &answer, &answerSize,
                                                    SIGNED_DATA_VERIFY_WITH_CERT, 2))) {
                return EFI_SUCCESS;
            }
        }
    }
    return EFI_SECURITY_VIOLATION;
}
