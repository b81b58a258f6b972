// The X.509 certificate parser that decides whether a certificate written to
// PK, KEK or a signature database is well-formed. It reads the DER structure
// of RFC 5280 strictly within the caller's buffer, keeps its results in the
// certificate scratch pool and checks no signature, date or chain.
#pragma once

#include "platform/BaseTypes.h"
#include "varstore/auth/DerDecoder.h"

inline constexpr UINTN CERT_NAME_MAX_ATTRIBUTES = 20;
inline constexpr UINTN CERT_SERIAL_MAX_SIZE = 20;

// Name attributes kept in a CertName (the emailAddress attribute goes to Email).
enum CertAttributeType : UINT32 {
    CertAttributeDomainComponent = 1,       // 0.9.2342.19200300.100.1.25
    CertAttributeCommonName = 2,            // 2.5.4.3
    CertAttributeCountryName = 3,           // 2.5.4.6
    CertAttributeLocalityName = 4,          // 2.5.4.7
    CertAttributeStateOrProvinceName = 5,   // 2.5.4.8
    CertAttributeOrganizationName = 6,      // 2.5.4.10
    CertAttributeOrganizationalUnitName = 7 // 2.5.4.11
};

struct CertNameAttribute {
    UINT32 AttributeType;  // CertAttributeType
    const CHAR8* Value;    // NUL-terminated copy in the scratch pool, 0x00 octets dropped
};

struct CertName {
    CertNameAttribute Attributes[CERT_NAME_MAX_ATTRIBUTES];
    UINT64 AttributeCount;
    const CHAR8* Email;    // NUL-terminated copy of the emailAddress value, or null
};

// ExtensionFlags bits.
inline constexpr UINT32 CERT_EXT_BASIC_CONSTRAINTS = 0x1;
inline constexpr UINT32 CERT_EXT_PATH_LENGTH = 0x2;
inline constexpr UINT32 CERT_EXT_KEY_USAGE = 0x4;

// KeyUsage bits: bit n is named bit n of the keyUsage BIT STRING.
inline constexpr UINT32 CERT_KEY_USAGE_DIGITAL_SIGNATURE = 1u << 0;
inline constexpr UINT32 CERT_KEY_USAGE_KEY_CERT_SIGN = 1u << 5;
inline constexpr UINT32 CERT_KEY_USAGE_DECIPHER_ONLY = 1u << 8;

struct ParsedCertificate {
    UINT32 Version;                      // 0 (v1), 1 (v2) or 2 (v3)
    UINT8 SerialNumber[CERT_SERIAL_MAX_SIZE]; // content octets without leading 0x00
    UINT64 SerialNumberLength;
    ObjectId TbsSignatureAlgorithm;
    CertName Issuer;
    CertName Subject;
    UINT32 NotBefore;                    // seconds since 1970 (0 before 1970, 0xFFFFFFFF after 2106)
    UINT32 NotAfter;
    ObjectId PublicKeyAlgorithm;
    const UINT8* PublicKey;              // subjectPublicKey after its unused-bits octet
    UINT64 PublicKeyLength;
    ObjectId SignatureAlgorithm;         // the outer signatureAlgorithm
    const UINT8* Signature;              // signatureValue after its unused-bits octet
    UINT64 SignatureLength;
    UINT32 ExtensionFlags;               // CERT_EXT_*
    UINT32 CaFlag;                       // the cA BOOLEAN's octet, 0x00 or 0xFF
    UINT32 PathLength;                   // pathLenConstraint
    UINT32 KeyUsage;                     // CERT_KEY_USAGE_*
    const UINT8* Certificate;            // the whole certificate element, header included
    UINT64 CertificateLength;
    const UINT8* TbsCertificate;         // the TBSCertificate element, header included
    UINT64 TbsCertificateLength;
};

// Why a certificate was refused: the innermost rule it broke.
enum class CertRefusal : UINT32 {
    None = 0,
    ScratchPoolFull,        // no pool, the pool is full, or one copy needs more than 255 blocks
    Certificate,            // not a SEQUENCE that fits the data
    TbsCertificate,         // tbsCertificate is not a SEQUENCE inside the certificate
    Version,                // [0] does not start with an INTEGER of one octet, 0 to 2
    SerialNumber,           // not an INTEGER of 1 to 20 octets
    AlgorithmIdentifier,    // not a SEQUENCE that starts with a non-empty OBJECT IDENTIFIER
    ObjectIdentifier,       // a sub-identifier is cut off, or more than 20 arcs
    Name,                   // not a SEQUENCE of SETs of type-and-value SEQUENCEs
    NameAttributeCount,     // more than 20 kept attributes in one name
    Validity,               // not a SEQUENCE of two universal elements
    Time,                   // not a UTCTime or GeneralizedTime of a valid date
    PublicKeyInfo,          // not a SEQUENCE of an algorithm and a non-empty BIT STRING
    OptionalField,          // what follows the public key is not context-specific
    ExtensionsBeforeVersion3, // [3] extensions in a certificate below version 3
    Extension,              // not a SEQUENCE of OID, optional BOOLEAN and OCTET STRING
    CriticalFalse,          // a critical flag encoded as FALSE (DER leaves it out)
    KeyUsage,               // keyUsage is not a non-empty BIT STRING
    BasicConstraints,       // basicConstraints is not a SEQUENCE of [BOOLEAN] [INTEGER]
    SignatureAlgorithm,     // the outer signatureAlgorithm is missing or malformed
    SignatureValue,         // signatureValue is not a BIT STRING with no unused bits
};

// Parses the DER certificate at the start of Data (Length bytes; bytes after
// it are ignored). The record and the name copies come from the certificate
// scratch pool Pool (CertScratchPool.h); pointers other than the names point
// into Data. Null when the certificate is malformed, unsupported, or the pool
// cannot hold it; what a failed parse took stays taken until the next
// ResetCertScratchPool.
ParsedCertificate* ParseCertificate(VOID* Pool, const VOID* Data, UINTN Length);

// The same parse; on a refusal *Refusal (optional) tells the rule broken.
ParsedCertificate* ParseCertificateWithRefusal(VOID* Pool, const VOID* Data, UINTN Length, CertRefusal* Refusal);

// Seconds since 1970 of a UTCTime (Tag 23, YYMMDDhhmmssZ, years 1950-2049)
// or GeneralizedTime (Tag 24, YYYYMMDDhhmmss[.f]Z) content. A valid time
// before 1970 gives 0, one after 2106-02-07 06:28:15 (the last second 32 bits
// hold) gives 0xFFFFFFFF. False for any other tag, a wrong
// length or a field out of range.
bool ParseDerTime(const UINT8* Content, UINTN Length, UINT32 Tag, UINT32* Seconds);
