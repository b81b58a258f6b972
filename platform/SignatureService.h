// The SMM signature service the variable driver uses for authenticated
// variables: RSA-2048 verification, PKCS#7 SignedData checks and SHA-2
// hashing. It is another driver's protocol; only the first three operations
// of its interface table are called, and only in the ways written here.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

// A key or a digest handed to RsaVerify: its algorithm, size and bytes.
struct SIGNATURE_ITEM {
    EFI_GUID Algorithm;
    UINT32 Size;
    const UINT8* Bytes;
};

// SignedDataCheck operations.
inline constexpr UINT8 SIGNED_DATA_VERIFY_WITH_CERT = 1;      // verifies and chains to TrustedCert
inline constexpr UINT8 SIGNED_DATA_DIGEST_ALGORITHM = 6;      // *Data: one byte, the digest algorithm
inline constexpr UINT8 SIGNED_DATA_VERIFY_ROOT_CERT = 8;      // chains to TrustedCert; *Data: that root certificate
inline constexpr UINT8 SIGNED_DATA_SIGNER_FINGERPRINT = 9;    // self-contained; *Data: 32-byte signer fingerprint
inline constexpr UINT8 SIGNED_DATA_SIGNER_RSA_KEY = 11;       // self-contained; *Data: signer's RSA modulus
// Operation 6 answers.
inline constexpr UINT8 SIGNED_DATA_ALGORITHM_SHA256 = 1;
inline constexpr UINT8 SIGNED_DATA_ALGORITHM_SHA384 = 2;
inline constexpr UINT8 SIGNED_DATA_ALGORITHM_SHA512 = 3;
inline constexpr UINTN SIGNER_FINGERPRINT_SIZE = 32;

struct SIGNATURE_SERVICE_PROTOCOL {
    // PKCS#1 v1.5 verification of Signature over the digest in HashInfo with
    // the RSA key in KeyInfo. An error status means it does not verify.
    EFI_STATUS(EFIAPI* RsaVerify)(const SIGNATURE_SERVICE_PROTOCOL* This, const SIGNATURE_ITEM* KeyInfo,
                                  const SIGNATURE_ITEM* HashInfo, const UINT8* Signature, UINTN SignatureSize,
                                  UINT32 Flags);
    // Checks a detached DER SignedData. *Data/*DataSize go in as the digest of
    // the signed content and, for operations 6, 8, 9 and 11, come back as the
    // result; the result lives in the service and stays valid until its next
    // call.
    EFI_STATUS(EFIAPI* SignedDataCheck)(const SIGNATURE_SERVICE_PROTOCOL* This, const UINT8* SignedData,
                                        UINTN SignedDataSize, const UINT8* TrustedCert, UINTN TrustedCertSize,
                                        UINT8** Data, UINTN* DataSize, UINT8 Operation, UINT32 Flags);
    // Hash of the concatenation of Count byte ranges into Digest.
    EFI_STATUS(EFIAPI* ComputeHash)(const SIGNATURE_SERVICE_PROTOCOL* This, const EFI_GUID* Algorithm, UINTN Count,
                                    const UINT8* const* Addresses, const UINTN* Lengths, UINT8* Digest);
};

// UEFI specification: hash algorithms and certificate types.
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA256_GUID = {0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}};
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA384_GUID = {0xEFA96432, 0xDE33, 0x4DD2, {0xAE, 0xE6, 0x32, 0x8C, 0x33, 0xDF, 0x77, 0x7A}};
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA512_GUID = {0xCAA4381E, 0x750C, 0x4770, {0xB8, 0x70, 0x7A, 0x23, 0xB4, 0xE4, 0x21, 0x30}};
inline constexpr EFI_GUID EFI_CERT_TYPE_PKCS7_GUID = {0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};
inline constexpr EFI_GUID EFI_CERT_TYPE_RSA2048_SHA256_GUID = {0xA7717414, 0xC616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF}};
inline constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;
