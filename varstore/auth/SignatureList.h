// EFI_SIGNATURE_LIST (UEFI specification, "Signature Database"): the data of
// PK, KEK and the image-security databases is a run of such lists, each a
// 28-byte header, a type-specific header and SignatureSize-byte entries of a
// 16-byte owner GUID followed by the signature data. Lists follow one another
// without gaps. Everything here reads the lists in place, unaligned.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

inline constexpr UINTN SIGNATURE_LIST_TYPE_OFFSET = 0;            // EFI_GUID SignatureType
inline constexpr UINTN SIGNATURE_LIST_SIZE_OFFSET = 16;           // u32 SignatureListSize, header included
inline constexpr UINTN SIGNATURE_LIST_HEADER_SIZE_OFFSET = 20;    // u32 SignatureHeaderSize
inline constexpr UINTN SIGNATURE_LIST_SIGNATURE_SIZE_OFFSET = 24; // u32 SignatureSize
inline constexpr UINTN SIGNATURE_LIST_HEADER_SIZE = 28;
inline constexpr UINTN SIGNATURE_OWNER_SIZE = 16;                 // EFI_SIGNATURE_DATA.SignatureOwner

// Limits on what PK, KEK and the databases may hold.
inline constexpr UINTN SIGNATURE_DATA_MAX_SIZE = 0x30000;
inline constexpr UINTN SIGNATURE_LIST_MIN_SIZE = 45;
inline constexpr UINTN SIGNATURE_LIST_MAX_SIZE = 0x30000;

inline constexpr EFI_GUID EFI_CERT_X509_SHA256_GUID = {0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}};
inline constexpr EFI_GUID EFI_CERT_X509_SHA384_GUID = {0x7076876E, 0x80C2, 0x4EE6, {0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B}};
inline constexpr EFI_GUID EFI_CERT_X509_SHA512_GUID = {0x446DBF63, 0x2502, 0x4CDA, {0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D}};
inline constexpr EFI_GUID EFI_CERT_SHA256_GUID = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
inline constexpr EFI_GUID EFI_CERT_X509_GUID = {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
inline constexpr EFI_GUID EFI_CERT_RSA2048_GUID = {0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}};
inline constexpr EFI_GUID EFI_CERT_RSA2048_SHA256_GUID = {0xE2B36190, 0x879B, 0x4A3D, {0xAD, 0x8D, 0xF2, 0xE7, 0xBB, 0xA3, 0x27, 0x84}};
inline constexpr EFI_GUID EFI_CERT_RSA2048_SHA1_GUID = {0x67F8444F, 0x8743, 0x48F1, {0xA3, 0x28, 0x1E, 0xAA, 0xB8, 0x73, 0x60, 0x80}};
inline constexpr EFI_GUID EFI_CERT_EXTERNAL_MANAGEMENT_GUID = {0x452E8CED, 0xDFFF, 0x4B8C, {0xAE, 0x01, 0x51, 0x18, 0x86, 0x2E, 0x68, 0x2C}};

// The signature types Secure Boot variables may hold, in this order.
inline constexpr UINTN ACCEPTED_SIGNATURE_TYPE_COUNT = 9;
inline constexpr EFI_GUID ACCEPTED_SIGNATURE_TYPES[ACCEPTED_SIGNATURE_TYPE_COUNT] = {
    EFI_CERT_X509_SHA256_GUID, EFI_CERT_X509_SHA384_GUID, EFI_CERT_X509_SHA512_GUID,
    EFI_CERT_SHA256_GUID,      EFI_CERT_X509_GUID,        EFI_CERT_RSA2048_GUID,
    EFI_CERT_RSA2048_SHA256_GUID, EFI_CERT_RSA2048_SHA1_GUID, EFI_CERT_EXTERNAL_MANAGEMENT_GUID};

// One list header as read from the data.
struct SignatureListHeader {
    const UINT8* List;          // first byte of the list
    EFI_GUID SignatureType;
    UINT32 ListSize;
    UINT32 HeaderSize;
    UINT32 SignatureSize;
};

// Steps through the lists of Data (DataSize bytes) from *Offset: true with the
// list there when at least a list header and the list's whole size remain and
// that size covers its own header; *Offset then moves past the list. False
// ends the walk (bytes left over are not lists).
bool NextSignatureList(const UINT8* Data, UINTN DataSize, UINTN* Offset, SignatureListHeader* List);

// Whole EFI_SIGNATURE_DATA entries in a list from the walk: 0 when
// SignatureSize is below the 16-byte owner or the type-specific header does
// not fit inside the list, so that every entry counted lies inside the list.
UINTN SignatureCount(const SignatureListHeader& List);

// Entry Index of the list (its owner GUID); its data follows 16 bytes later
// and is SignatureSize - 16 bytes long.
inline const UINT8* SignatureEntry(const SignatureListHeader& List, UINTN Index)
{
    return List.List + SIGNATURE_LIST_HEADER_SIZE + List.HeaderSize + Index * List.SignatureSize;
}

// Checks the data of a Secure Boot key variable once its descriptor has been
// removed: EFI_SUCCESS with *ListCount (optional) lists accepted, when the
// lists fill the data to its last byte. EFI_SECURITY_VIOLATION for data over
// 0x30000 bytes, null data, or no whole first list; EFI_INVALID_PARAMETER for
// bytes left over after the last whole list, a list of another type, of a
// size outside 45..0x30000, with a type-specific header, with a SignatureSize
// below the owner GUID, other than its type's fixed size, or that does not
// divide its entries, or an X.509 list whose first certificate does not parse
// (parsed in the certificate scratch pool Pool, which is reset around it).
[[nodiscard]] EFI_STATUS ValidateSignatureLists(VOID* Pool, const VOID* Data, UINTN DataSize, UINTN* ListCount);

// Whether the data is a run of lists that ends exactly at its last byte (no
// data at all included), as the walk of NextSignatureList reads it. Nothing
// appended behind such data can be swallowed by a list that claims more.
bool IsWholeSignatureLists(const VOID* Data, UINTN DataSize);

// For an append: removes from NewData, in place, every signature whose data
// (owners aside) a list of the same type and SignatureSize in OldData holds
// already, and every list left without signatures. *NewDataSize shrinks to
// match. EFI_ALREADY_STARTED when nothing is left, else EFI_SUCCESS.
[[nodiscard]] EFI_STATUS MergeAppendedSignatures(VOID* NewData, UINTN* NewDataSize, const VOID* OldData,
                                                 UINTN OldDataSize);
