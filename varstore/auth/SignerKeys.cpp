/*
 * Walks signature lists and tests whether each X.509 certificate ends exactly where its entry
 * does. The test measures the outer DER element and does not parse the certificate's fields. The
 * platform key test also demands a single entry in a single list.
 */
#include "varstore/auth/SignerKeys.h"

#include "varstore/auth/DerDecoder.h"
#include "varstore/auth/SignatureList.h"

namespace {

// The entry's data after its owner is one DER element, to its last byte.
bool CertificateFillsEntry(const SignatureListHeader& List, UINTN Index)
{
    // Keeps the subtraction below from wrapping, and refuses an owner with no data behind it.
    if (List.SignatureSize <= SIGNATURE_OWNER_SIZE) {
        return false;
    }
    const UINT8* certificate = SignatureEntry(List, Index) + SIGNATURE_OWNER_SIZE;
    UINTN size = List.SignatureSize - SIGNATURE_OWNER_SIZE;
    DerElement element;
    return ReadDerElement(certificate, size, &element) && DerElementEnd(element) == certificate + size;
}

bool AllCertificatesFill(const SignatureListHeader& List)
{
    // A list without entries gives true; IsPlatformKeyShape excludes that case by its count of 1.
    UINTN count = SignatureCount(List);
    for (UINTN i = 0; i < count; ++i) {
        if (!CertificateFillsEntry(List, i)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool IsPlatformKeyShape(const UINT8* Data, UINTN DataSize)
{
    UINTN offset = 0;
    SignatureListHeader list;
    if (!NextSignatureList(Data, DataSize, &offset, &list) || offset != DataSize || SignatureCount(list) != 1) {
        return false;
    }
    // The entry size is not tested here; ValidateSignatureLists is what demands 272 bytes, 16 of
    // owner and 256 of key.
    if (CompareGuid(&list.SignatureType, &EFI_CERT_RSA2048_GUID)) {
        return true;
    }
    return CompareGuid(&list.SignatureType, &EFI_CERT_X509_GUID) && AllCertificatesFill(list);
}

bool CertificatesFillTheirEntries(const UINT8* Data, UINTN DataSize)
{
    UINTN offset = 0;
    SignatureListHeader list;
    // Data in which the walk finds no list gives true.
    while (NextSignatureList(Data, DataSize, &offset, &list)) {
        if (CompareGuid(&list.SignatureType, &EFI_CERT_X509_GUID) && !AllCertificatesFill(list)) {
            return false;
        }
    }
    return true;
}
