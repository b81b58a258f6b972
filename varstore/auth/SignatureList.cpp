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

// Whether the first certificate of an X.509 list is well-formed. The parser's
// pool is reset before and after, so nothing of the parse outlives the check.
bool FirstCertificateParses(const SignatureListHeader& List)
{
    if (List.SignatureSize < SIGNATURE_OWNER_SIZE) {
        return false; // no room for a certificate after the owner
    }
    ResetCertScratchPool();
    const UINT8* certificate = SignatureEntry(List, 0) + SIGNATURE_OWNER_SIZE;
    bool parses = ParseCertificate(certificate, List.SignatureSize - SIGNATURE_OWNER_SIZE) != nullptr;
    ResetCertScratchPool();
    return parses;
}

[[nodiscard]] EFI_STATUS CheckList(const SignatureListHeader& List)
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
    if (List.SignatureSize == 0 || (List.ListSize - SIGNATURE_LIST_HEADER_SIZE) % List.SignatureSize != 0) {
        return EFI_INVALID_PARAMETER;
    }
    if (CompareGuid(&List.SignatureType, &EFI_CERT_X509_GUID) && !FirstCertificateParses(List)) {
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

EFI_STATUS ValidateSignatureLists(const VOID* Data, UINTN DataSize, UINTN* ListCount)
{
    if (Data == nullptr || DataSize > SIGNATURE_DATA_MAX_SIZE) {
        return EFI_SECURITY_VIOLATION;
    }
    const auto* data = static_cast<const UINT8*>(Data);
    UINTN offset = 0;
    UINTN accepted = 0;
    // The walk ends where a whole list no longer fits; what is left over is
    // stored with the rest but not looked at.
    while (DataSize - offset >= SIGNATURE_LIST_HEADER_SIZE) {
        SignatureListHeader list = ReadListHeader(data + offset);
        if (list.ListSize > DataSize - offset) {
            break;
        }
        EFI_TRY(CheckList(list));
        ++accepted;
        offset += list.ListSize;
    }
    if (ListCount != nullptr) {
        *ListCount = accepted;
    }
    return accepted == 0 ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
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
