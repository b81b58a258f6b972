#include "varstore/auth/SignatureList.h"

#include "platform/Memory.h"
#include "platform/Try.h"
#include "varstore/auth/CertScratchPool.h"
#include "varstore/auth/X509Certificate.h"

namespace {

// The list at List; at least SIGNATURE_LIST_HEADER_SIZE bytes must be readable.
SignatureListHeader ReadListHeader(const UINT8* List)
{
    SignatureListHeader header;
    header.List = List;
    CopyMem(&header.SignatureType, List + SIGNATURE_LIST_TYPE_OFFSET, sizeof(EFI_GUID));
    header.ListSize = Load32(List + SIGNATURE_LIST_SIZE_OFFSET);
    header.HeaderSize = Load32(List + SIGNATURE_LIST_HEADER_SIZE_OFFSET);
    header.SignatureSize = Load32(List + SIGNATURE_LIST_SIGNATURE_SIZE_OFFSET);
    return header;
}

bool IsAcceptedType(const EFI_GUID& Type)
{
    for (const EFI_GUID& accepted : ACCEPTED_SIGNATURE_TYPES) {
        if (CompareGuid(&Type, &accepted)) {
            return true;
        }
    }
    return false;
}

// The SignatureSize UEFI gives the fixed-size types: the owner GUID, then a
// SHA-256 hash, a certificate's hash followed by its 16-byte time of
// revocation, or a 256-byte RSA-2048 key or signature. Readers take that
// many bytes per entry whatever the list says.
struct FixedSignatureSize {
    const EFI_GUID* Type;
    UINT32 Size;
};
constexpr UINT32 REVOCATION_TIME_SIZE = 16;
constexpr UINT32 RSA2048_BYTES = 256;
constexpr FixedSignatureSize FIXED_SIGNATURE_SIZES[] = {
    {&EFI_CERT_X509_SHA256_GUID, SIGNATURE_OWNER_SIZE + 32 + REVOCATION_TIME_SIZE},
    {&EFI_CERT_X509_SHA384_GUID, SIGNATURE_OWNER_SIZE + 48 + REVOCATION_TIME_SIZE},
    {&EFI_CERT_X509_SHA512_GUID, SIGNATURE_OWNER_SIZE + 64 + REVOCATION_TIME_SIZE},
    {&EFI_CERT_SHA256_GUID, SIGNATURE_OWNER_SIZE + 32},
    {&EFI_CERT_RSA2048_GUID, SIGNATURE_OWNER_SIZE + RSA2048_BYTES},
    {&EFI_CERT_RSA2048_SHA256_GUID, SIGNATURE_OWNER_SIZE + RSA2048_BYTES},
    {&EFI_CERT_RSA2048_SHA1_GUID, SIGNATURE_OWNER_SIZE + RSA2048_BYTES},
};

// Every entry holds its owner GUID, and a fixed-size type has its own size.
bool SignatureSizeFitsType(const SignatureListHeader& List)
{
    if (List.SignatureSize < SIGNATURE_OWNER_SIZE) {
        return false;
    }
    for (const FixedSignatureSize& fixed : FIXED_SIGNATURE_SIZES) {
        if (CompareGuid(&List.SignatureType, fixed.Type)) {
            return List.SignatureSize == fixed.Size;
        }
    }
    return true; // X.509 certificates and the external-management marker vary
}

// Whether the first certificate of an X.509 list is well-formed. The parser's
// pool is reset before and after, so nothing of the parse outlives the check.
bool FirstCertificateParses(VOID* Pool, const SignatureListHeader& List)
{
    if (List.SignatureSize < SIGNATURE_OWNER_SIZE) {
        return false; // no room for a certificate after the owner
    }
    ResetCertScratchPool(Pool);
    const UINT8* certificate = SignatureEntry(List, 0) + SIGNATURE_OWNER_SIZE;
    bool parses = ParseCertificate(Pool, certificate, List.SignatureSize - SIGNATURE_OWNER_SIZE) != nullptr;
    ResetCertScratchPool(Pool);
    return parses;
}

[[nodiscard]] EFI_STATUS CheckList(VOID* Pool, const SignatureListHeader& List)
{
    if (!IsAcceptedType(List.SignatureType)) {
        return EFI_INVALID_PARAMETER;
    }
    if (List.ListSize < SIGNATURE_LIST_MIN_SIZE || List.ListSize > SIGNATURE_LIST_MAX_SIZE) {
        return EFI_INVALID_PARAMETER;
    }
    if (List.HeaderSize != 0) {
        return EFI_INVALID_PARAMETER;
    }
    if (!SignatureSizeFitsType(List) || (List.ListSize - SIGNATURE_LIST_HEADER_SIZE) % List.SignatureSize != 0) {
        return EFI_INVALID_PARAMETER;
    }
    if (CompareGuid(&List.SignatureType, &EFI_CERT_X509_GUID) && !FirstCertificateParses(Pool, List)) {
        return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
}

// Removes Length bytes at Offset from Data (*Size bytes), moving the rest down.
void RemoveBytes(UINT8* Data, UINTN* Size, UINTN Offset, UINTN Length)
{
    CopyMem(Data + Offset, Data + Offset + Length, *Size - Offset - Length);
    *Size -= Length;
}

// Removes from the new lists every signature of type Type and size
// SignatureSize whose data equals Value (SignatureSize - 16 bytes). A list
// whose last signature goes is removed whole.
void RemoveMatches(UINT8* Data, UINTN* Size, const EFI_GUID& Type, UINT32 SignatureSize, const UINT8* Value)
{
    UINTN valueLength = SignatureSize - SIGNATURE_OWNER_SIZE;
    UINTN offset = 0;
    SignatureListHeader list;
    UINTN listOffset = offset;
    while (NextSignatureList(Data, *Size, &offset, &list)) {
        if (!CompareGuid(&list.SignatureType, &Type) || list.SignatureSize != SignatureSize) {
            listOffset = offset;
            continue;
        }
        bool listRemoved = false;
        UINTN index = 0;
        while (index < SignatureCount(list)) {
            const UINT8* entry = SignatureEntry(list, index);
            if (CompareMem(entry + SIGNATURE_OWNER_SIZE, Value, valueLength) != 0) {
                ++index;
                continue;
            }
            if (SignatureCount(list) == 1) {
                RemoveBytes(Data, Size, listOffset, list.ListSize);
                listRemoved = true;
                break;
            }
            RemoveBytes(Data, Size, BytesBetween(Data, entry), SignatureSize);
            list.ListSize -= SignatureSize;
            Store32(Data + listOffset + SIGNATURE_LIST_SIZE_OFFSET, list.ListSize);
        }
        // The next list starts where this one now ends, or where it was.
        offset = listRemoved ? listOffset : listOffset + list.ListSize;
        listOffset = offset;
    }
}

} // namespace

bool NextSignatureList(const UINT8* Data, UINTN DataSize, UINTN* Offset, SignatureListHeader* List)
{
    if (Data == nullptr || *Offset > DataSize) {
        return false;
    }
    UINTN remaining = DataSize - *Offset;
    if (remaining < SIGNATURE_LIST_HEADER_SIZE) {
        return false;
    }
    SignatureListHeader header = ReadListHeader(Data + *Offset);
    if (header.ListSize > remaining || header.ListSize < SIGNATURE_LIST_HEADER_SIZE) {
        return false;
    }
    *List = header;
    *Offset += header.ListSize;
    return true;
}

UINTN SignatureCount(const SignatureListHeader& List)
{
    UINT64 fixed = UINT64(SIGNATURE_LIST_HEADER_SIZE) + List.HeaderSize;
    if (List.SignatureSize < SIGNATURE_OWNER_SIZE || List.ListSize < fixed) {
        return 0;
    }
    return (List.ListSize - fixed) / List.SignatureSize;
}

EFI_STATUS ValidateSignatureLists(VOID* Pool, const VOID* Data, UINTN DataSize, UINTN* ListCount)
{
    if (Data == nullptr || DataSize > SIGNATURE_DATA_MAX_SIZE) {
        return EFI_SECURITY_VIOLATION;
    }
    const auto* data = static_cast<const UINT8*>(Data);
    UINTN offset = 0;
    UINTN accepted = 0;
    while (DataSize - offset >= SIGNATURE_LIST_HEADER_SIZE) {
        SignatureListHeader list = ReadListHeader(data + offset);
        if (list.ListSize > DataSize - offset) {
            break;
        }
        EFI_TRY(CheckList(Pool, list));
        ++accepted;
        offset += list.ListSize;
    }
    if (ListCount != nullptr) {
        *ListCount = accepted;
    }
    if (accepted == 0) {
        return EFI_SECURITY_VIOLATION;
    }
    // Bytes after the last whole list would be read as the start of the
    // first list an append puts behind them, and hide it from every reader.
    return offset == DataSize ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

bool IsWholeSignatureLists(const VOID* Data, UINTN DataSize)
{
    const auto* data = static_cast<const UINT8*>(Data);
    UINTN offset = 0;
    SignatureListHeader list;
    while (offset < DataSize) {
        if (!NextSignatureList(data, DataSize, &offset, &list)) {
            return false;
        }
    }
    return true;
}

EFI_STATUS MergeAppendedSignatures(VOID* NewData, UINTN* NewDataSize, const VOID* OldData, UINTN OldDataSize)
{
    if (OldData == nullptr || OldDataSize == 0 || NewData == OldData || NewData == nullptr ||
        NewDataSize == nullptr) {
        return EFI_SUCCESS;
    }
    auto* fresh = static_cast<UINT8*>(NewData);
    const auto* stored = static_cast<const UINT8*>(OldData);
    UINTN offset = 0;
    SignatureListHeader old;
    while (*NewDataSize != 0 && NextSignatureList(stored, OldDataSize, &offset, &old)) {
        UINTN count = SignatureCount(old);
        for (UINTN i = 0; i < count; ++i) {
            const UINT8* value = SignatureEntry(old, i) + SIGNATURE_OWNER_SIZE;
            RemoveMatches(fresh, NewDataSize, old.SignatureType, old.SignatureSize, value);
        }
    }
    return *NewDataSize == 0 ? EFI_ALREADY_STARTED : EFI_SUCCESS;
}
