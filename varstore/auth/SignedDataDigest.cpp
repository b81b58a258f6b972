/*
 * Walks the DER of a PKCS#7 SignedData down to its first signer's digest OID and maps that to an
 * algorithm code. FindSignedData strips an optional ContentInfo, then SignedDataDigestAlgorithm
 * steps a cursor across the fields in their ASN.1 order. Each read is bounded by the end of the
 * enclosing element, and a step that fails ends the walk with 0. No signature is verified here.
 */
#include "varstore/auth/SignedDataDigest.h"

#include "platform/Memory.h"
#include "platform/SignatureService.h"
#include "varstore/auth/DerDecoder.h"

namespace {

// Content octets of the OIDs: pkcs7-signedData 1.2.840.113549.1.7.2 and the
// NIST hashes 2.16.840.1.101.3.4.2.1 to .3.
constexpr UINT8 OID_SIGNED_DATA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// The last arc is left out so that one comparison serves all three hashes; SHA-256 is these eight
// octets followed by 01.
constexpr UINT8 OID_NIST_HASH_PREFIX[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};
constexpr UINT8 NIST_SHA256 = 1;
constexpr UINT8 NIST_SHA384 = 2;
constexpr UINT8 NIST_SHA512 = 3;

bool IsUniversal(const DerElement& Element, UINT32 Tag)
{
    return Element.Class == DER_CLASS_UNIVERSAL && Element.Tag == Tag;
}

bool IsContext(const DerElement& Element, UINT32 Tag) { return Element.Class == DER_CLASS_CONTEXT && Element.Tag == Tag; }

// The element at *Cursor, which must end by End; *Cursor moves past it.
bool NextElement(const UINT8** Cursor, const UINT8* End, DerElement* Element)
{
    if (!ReadDerElement(*Cursor, BytesBetween(*Cursor, End), Element)) {
        return false;
    }
    *Cursor = DerElementEnd(*Element);
    return true;
}

bool OidEquals(const DerElement& Oid, const UINT8* Content, UINTN Length)
{
    // The length is compared before the bytes, so CompareMem stays inside the OID's content.
    return IsUniversal(Oid, DER_OBJECT_IDENTIFIER) && Oid.Length == Length && CompareMem(Oid.Content, Content, Length) == 0;
}

// The SignedData SEQUENCE: the whole input, or the [0] content of a
// ContentInfo whose type is signedData.
bool FindSignedData(const UINT8* Data, UINTN Size, DerElement* SignedData)
{
    DerElement outer;
    // The outer SEQUENCE must end at the last input byte; trailing bytes make the search fail.
    if (!ReadDerElement(Data, Size, &outer) || !IsUniversal(outer, DER_SEQUENCE) || DerElementEnd(outer) != Data + Size) {
        return false;
    }
    const UINT8* cursor = outer.Content;
    const UINT8* end = DerElementEnd(outer);
    DerElement first;
    if (!ReadDerElement(cursor, BytesBetween(cursor, end), &first)) {
        return false;
    }
    // The first element tells the two forms apart: a bare SignedData opens with an INTEGER, a
    // ContentInfo with an OID.
    if (IsUniversal(first, DER_INTEGER)) {
        *SignedData = outer; // bare SignedData: it starts with its version
        return true;
    }
    cursor = DerElementEnd(first);
    DerElement content;
    // Just the [0] element may follow the type, and it must end the ContentInfo.
    if (!OidEquals(first, OID_SIGNED_DATA, sizeof(OID_SIGNED_DATA)) || !NextElement(&cursor, end, &content) ||
        cursor != end || !IsContext(content, 0)) {
        return false;
    }
    // The inner SEQUENCE has to fill the [0] wrapper, so both must end at the same address.
    return ReadDerElement(content.Content, content.Length, SignedData) && IsUniversal(*SignedData, DER_SEQUENCE) &&
           DerElementEnd(*SignedData) == DerElementEnd(content);
}

} // namespace

UINT8 SignedDataDigestAlgorithm(const UINT8* SignedData, UINTN Size)
{
    DerElement signedData;
    if (SignedData == nullptr || !FindSignedData(SignedData, Size, &signedData)) {
        return 0;
    }
    // SignedData ::= SEQUENCE { version, digestAlgorithms SET, encapContentInfo,
    //   [0] certificates OPTIONAL, [1] crls OPTIONAL, signerInfos SET }
    const UINT8* cursor = signedData.Content;
    const UINT8* end = DerElementEnd(signedData);
    DerElement version, digestAlgorithms, encapsulated, field;
    if (!NextElement(&cursor, end, &version) || !IsUniversal(version, DER_INTEGER) ||
        !NextElement(&cursor, end, &digestAlgorithms) || !IsUniversal(digestAlgorithms, DER_SET) ||
        !NextElement(&cursor, end, &encapsulated) || !IsUniversal(encapsulated, DER_SEQUENCE) ||
        !NextElement(&cursor, end, &field)) {
        return 0;
    }
    // certificates and crls are optional. When field holds one of them the next element replaces
    // it, so after both tests it must be the signerInfos SET.
    if (IsContext(field, 0) && !NextElement(&cursor, end, &field)) {
        return 0;
    }
    if (IsContext(field, 1) && !NextElement(&cursor, end, &field)) {
        return 0;
    }
    if (!IsUniversal(field, DER_SET) || cursor != end) {
        return 0;
    }
    // SignerInfo ::= SEQUENCE { version, sid, digestAlgorithm AlgorithmIdentifier, ... }
    const UINT8* signers = field.Content;
    const UINT8* signersEnd = DerElementEnd(field);
    DerElement signer, signerVersion, sid, algorithm, oid;
    // Signers after the first are not looked at; an empty SET has no element to read and gives 0.
    if (!NextElement(&signers, signersEnd, &signer) || !IsUniversal(signer, DER_SEQUENCE)) {
        return 0;
    }
    cursor = signer.Content;
    end = DerElementEnd(signer);
    // The sid may be of any type because it is stepped over. The OID must be nine octets, eight of
    // prefix and one for the hash, which also keeps the index in the switch below inside its
    // content.
    if (!NextElement(&cursor, end, &signerVersion) || !IsUniversal(signerVersion, DER_INTEGER) ||
        !NextElement(&cursor, end, &sid) || !NextElement(&cursor, end, &algorithm) ||
        !IsUniversal(algorithm, DER_SEQUENCE) || !ReadDerElement(algorithm.Content, algorithm.Length, &oid) ||
        !IsUniversal(oid, DER_OBJECT_IDENTIFIER) || oid.Length != sizeof(OID_NIST_HASH_PREFIX) + 1 ||
        CompareMem(oid.Content, OID_NIST_HASH_PREFIX, sizeof(OID_NIST_HASH_PREFIX)) != 0) {
        return 0;
    }
    switch (oid.Content[sizeof(OID_NIST_HASH_PREFIX)]) {
    case NIST_SHA256:
        return SIGNED_DATA_ALGORITHM_SHA256;
    case NIST_SHA384:
        return SIGNED_DATA_ALGORITHM_SHA384;
    case NIST_SHA512:
        return SIGNED_DATA_ALGORITHM_SHA512;
    default:
        return 0;
    }
}
