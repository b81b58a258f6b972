// The descriptors in front of the data of an authenticated write, laid out
// as UEFI defines them. They sit unaligned in the caller's buffer: fields are
// read through the load helpers at these offsets.
//
// EFI_VARIABLE_AUTHENTICATION_2 (time-based):
//    0  TimeStamp         EFI_TIME (Pad1 at 7; Nanosecond, TimeZone, Daylight, Pad2 after it)
//   16  AuthInfo          WIN_CERTIFICATE_UEFI_GUID
//   16    dwLength        u32, the certificate with its 24-byte header
//   20    wRevision       u16
//   22    wCertificateType u16, WIN_CERT_TYPE_EFI_GUID
//   24    CertType        EFI_CERT_TYPE_PKCS7_GUID
//   40    CertData        PKCS#7 SignedData, up to 16 + dwLength; the data follows
//
// EFI_VARIABLE_AUTHENTICATION (counter-based):
//    0  MonotonicCount    u64
//    8  AuthInfo          WIN_CERTIFICATE_UEFI_GUID (dwLength 8, wRevision 12,
//                         wCertificateType 14, CertType 16: EFI_CERT_TYPE_RSA2048_SHA256_GUID)
//   32    CertData        EFI_CERT_BLOCK_RSA_2048_SHA256: HashType (GUID),
//   48                    PublicKey (256 bytes),
//  304                    Signature (256 bytes)
//  560  the data
#pragma once

#include "platform/Guid.h"

// WIN_CERTIFICATE_UEFI_GUID, relative to its start.
inline constexpr UINTN WIN_CERT_LENGTH_OFFSET = 0;
inline constexpr UINTN WIN_CERT_TYPE_OFFSET = 6;
inline constexpr UINTN WIN_CERT_GUID_OFFSET = 8;
inline constexpr UINTN WIN_CERT_UEFI_GUID_HEADER_SIZE = 24; // CertData follows

inline constexpr UINTN EFI_TIME_SIZE = 16;
inline constexpr UINTN EFI_TIME_PAD1_OFFSET = 7; // Year, Month, Day, Hour, Minute, Second before it

// EFI_VARIABLE_AUTHENTICATION_2.
inline constexpr UINTN AUTH2_CERT_OFFSET = EFI_TIME_SIZE;
inline constexpr UINTN AUTH2_CERT_LENGTH_OFFSET = AUTH2_CERT_OFFSET + WIN_CERT_LENGTH_OFFSET;
inline constexpr UINTN AUTH2_CERT_TYPE_OFFSET = AUTH2_CERT_OFFSET + WIN_CERT_TYPE_OFFSET;
inline constexpr UINTN AUTH2_CERT_GUID_OFFSET = AUTH2_CERT_OFFSET + WIN_CERT_GUID_OFFSET;
inline constexpr UINTN AUTH2_SIGNED_DATA_OFFSET = AUTH2_CERT_OFFSET + WIN_CERT_UEFI_GUID_HEADER_SIZE;
// The shortest descriptor: a time stamp and a certificate header.
inline constexpr UINTN AUTH2_MIN_SIZE = AUTH2_SIGNED_DATA_OFFSET;
static_assert(AUTH2_CERT_LENGTH_OFFSET == 16 && AUTH2_CERT_TYPE_OFFSET == 22 && AUTH2_CERT_GUID_OFFSET == 24);
static_assert(AUTH2_SIGNED_DATA_OFFSET == 40);

// EFI_VARIABLE_AUTHENTICATION.
inline constexpr UINTN AUTH_COUNT_OFFSET = 0;
inline constexpr UINTN AUTH_CERT_OFFSET = sizeof(UINT64);
inline constexpr UINTN AUTH_CERT_TYPE_OFFSET = AUTH_CERT_OFFSET + WIN_CERT_TYPE_OFFSET;
inline constexpr UINTN AUTH_CERT_GUID_OFFSET = AUTH_CERT_OFFSET + WIN_CERT_GUID_OFFSET;
inline constexpr UINTN AUTH_RSA2048_SIZE = 256;
inline constexpr UINTN AUTH_PUBLIC_KEY_OFFSET = AUTH_CERT_OFFSET + WIN_CERT_UEFI_GUID_HEADER_SIZE + sizeof(EFI_GUID);
inline constexpr UINTN AUTH_SIGNATURE_OFFSET = AUTH_PUBLIC_KEY_OFFSET + AUTH_RSA2048_SIZE;
inline constexpr UINTN AUTH_DESCRIPTOR_SIZE = AUTH_SIGNATURE_OFFSET + AUTH_RSA2048_SIZE;
static_assert(AUTH_CERT_TYPE_OFFSET == 14 && AUTH_CERT_GUID_OFFSET == 16);
static_assert(AUTH_PUBLIC_KEY_OFFSET == 48 && AUTH_SIGNATURE_OFFSET == 304 && AUTH_DESCRIPTOR_SIZE == 560);
