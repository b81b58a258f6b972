/*
 * Turns the DER of one X.509 certificate into a ParsedCertificate without verifying its signature.
 * ParseCertificateWithRefusal allocates and zeroes the record, then ParseCertificateBody reads the
 * fields in their encoded order, each nested structure through a DerCursor of its own. A
 * ParseState carries the pool, the record and the refusal reason through the parse. Key, signature
 * and signed part are kept as pointers into the caller's bytes, while names are copied into the
 * scratch pool, so the record is usable only as long as both last.
 */
#include "varstore/auth/X509Certificate.h"

#include "platform/Memory.h"
#include "varstore/auth/CalendarTime.h"
#include "varstore/auth/CertScratchPool.h"

namespace {

// A read position inside the content of an enclosing element; every element
// read through it must end at or before End.
struct DerCursor {
    // First byte not yet read.
    const UINT8* Position;
    // One past the last content byte of the enclosing element.
    const UINT8* End;
};

DerCursor ContentOf(const DerElement& Element) { return {Element.Content, DerElementEnd(Element)}; }

bool AtEnd(const DerCursor& Cursor) { return Cursor.Position >= Cursor.End; }

// Reads the next element and moves the cursor past it.
bool NextElement(DerCursor& Cursor, DerElement& Element)
{
    // The size passed is what remains before End, which is how a child is kept from running past
    // its parent. On failure the cursor stays where it was.
    if (!ReadDerElement(Cursor.Position, BytesBetween(Cursor.Position, Cursor.End), &Element)) {
        return false;
    }
    Cursor.Position = DerElementEnd(Element);
    return true;
}

bool IsUniversal(const DerElement& Element, UINT32 Tag)
{
    return Element.Class == DER_CLASS_UNIVERSAL && Element.Tag == Tag;
}

// The cursor moves past the element even when its tag is wrong, so callers refuse on false instead
// of trying another tag. Optional fields are read with NextElement and their tag is tested
// afterwards.
bool NextUniversal(DerCursor& Cursor, UINT32 Tag, DerElement& Element)
{
    return NextElement(Cursor, Element) && IsUniversal(Element, Tag);
}

// Compares the whole OID: a longer one that merely starts with Arcs does not match.
bool OidIs(const ObjectId& Oid, const UINT32* Arcs, UINTN Count)
{
    if (Oid.Count != Count) {
        return false;
    }
    for (UINTN i = 0; i < Count; ++i) {
        if (Oid.Arcs[i] != Arcs[i]) {
            return false;
        }
    }
    return true;
}

constexpr UINT32 OID_DOMAIN_COMPONENT[] = {0, 9, 2342, 19200300, 100, 1, 25};
constexpr UINT32 OID_EMAIL_ADDRESS[] = {1, 2, 840, 113549, 1, 9, 1};
constexpr UINT32 OID_ATTRIBUTE_TYPE_PREFIX[] = {2, 5, 4};  // X.520 attribute types
constexpr UINT32 OID_CERT_EXTENSION_PREFIX[] = {2, 5, 29}; // X.509 certificate extensions
constexpr UINT32 EXTENSION_KEY_USAGE = 15;
constexpr UINT32 EXTENSION_BASIC_CONSTRAINTS = 19;
constexpr UINT32 UNIQUE_ID_TAGS[] = {1, 2}; // issuerUniqueID [1], subjectUniqueID [2]

bool HasPrefix(const ObjectId& Oid, const UINT32 (&Prefix)[3])
{
    return Oid.Count >= 3 && Oid.Arcs[0] == Prefix[0] && Oid.Arcs[1] == Prefix[1] && Oid.Arcs[2] == Prefix[2];
}

// The CertAttributeType of a name attribute OID, 0 for one that is not kept.
UINT32 AttributeTypeOf(const ObjectId& Oid)
{
    if (OidIs(Oid, OID_DOMAIN_COMPONENT, 7)) {
        return CertAttributeDomainComponent;
    }
    if (Oid.Count != 4 || !HasPrefix(Oid, OID_ATTRIBUTE_TYPE_PREFIX)) {
        return 0;
    }
    switch (Oid.Arcs[3]) {
    case 3: return CertAttributeCommonName;
    case 6: return CertAttributeCountryName;
    case 7: return CertAttributeLocalityName;
    case 8: return CertAttributeStateOrProvinceName;
    case 10: return CertAttributeOrganizationName;
    case 11: return CertAttributeOrganizationalUnitName;
    default: return 0;
    }
}

// A NUL-terminated copy of a value in the scratch pool. Name strings drop
// every 0x00 octet, which turns the BMPString "\0A\0B" into "AB".
CHAR8* CopyValue(VOID* Pool, const DerElement& Value, bool DropZeros)
{
    // Sized for the full value and its NUL, so dropping zero octets just leaves room over.
    auto* copy = static_cast<CHAR8*>(CertScratchAlloc(Pool, UINTN(Value.Length) + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    UINTN out = 0;
    for (UINT32 i = 0; i < Value.Length; ++i) {
        if (DropZeros && Value.Content[i] == 0) {
            continue;
        }
        copy[out++] = static_cast<CHAR8>(Value.Content[i]);
    }
    copy[out] = '\0';
    return copy;
}

// One parse: the scratch pool it copies names into, the record being filled
// and the first (innermost) rule broken.
struct ParseState {
    VOID* Pool;
    ParsedCertificate& Cert;
    // Stays None for as long as no rule is broken.
    CertRefusal Refusal;
};

// Returns false in every case, so that a parser can record its reason and leave in one statement.
// A reason already set is kept, so a caller further out cannot cover the more precise one.
bool Refuse(ParseState& State, CertRefusal Refusal)
{
    if (State.Refusal == CertRefusal::None) {
        State.Refusal = Refusal;
    }
    return false;
}

// The outer cursor passes the whole SEQUENCE in one step, which is why the parameters can stay
// unread. A bad frame and an OID that does not decode give different reasons, and
// ParseCertificateBody relies on that difference.
bool ParseAlgorithmIdentifier(DerCursor& Cursor, ObjectId& Algorithm, ParseState& State)
{
    DerElement sequence;
    if (!NextUniversal(Cursor, DER_SEQUENCE, sequence)) {
        return Refuse(State, CertRefusal::AlgorithmIdentifier);
    }
    DerCursor inside = ContentOf(sequence);
    DerElement oid;
    if (!NextUniversal(inside, DER_OBJECT_IDENTIFIER, oid) || oid.Length < 1) {
        return Refuse(State, CertRefusal::AlgorithmIdentifier);
    }
    if (!DecodeOid(oid.Content, oid.Length, &Algorithm)) {
        return Refuse(State, CertRefusal::ObjectIdentifier);
    }
    return true; // parameters are not looked at
}

// Appends the kept attributes to Name in their encoded order. An empty SEQUENCE is accepted and
// adds none; attributes of other types are checked for form and then skipped.
bool ParseName(DerCursor& Cursor, CertName& Name, ParseState& State)
{
    DerElement sequence;
    if (!NextUniversal(Cursor, DER_SEQUENCE, sequence)) {
        return Refuse(State, CertRefusal::Name);
    }
    DerCursor rdns = ContentOf(sequence);
    while (!AtEnd(rdns)) {
        // RelativeDistinguishedName: a SET whose first AttributeTypeAndValue
        // counts; further ones in the same SET are not looked at.
        DerElement set;
        DerElement typeAndValue;
        if (!NextUniversal(rdns, DER_SET, set)) {
            return Refuse(State, CertRefusal::Name);
        }
        DerCursor members = ContentOf(set);
        if (!NextUniversal(members, DER_SEQUENCE, typeAndValue)) {
            return Refuse(State, CertRefusal::Name);
        }
        DerCursor fields = ContentOf(typeAndValue);
        DerElement oidElement;
        DerElement value;
        ObjectId oid;
        if (!NextUniversal(fields, DER_OBJECT_IDENTIFIER, oidElement)) {
            return Refuse(State, CertRefusal::Name);
        }
        if (!DecodeOid(oidElement.Content, oidElement.Length, &oid)) {
            return Refuse(State, CertRefusal::ObjectIdentifier);
        }
        // The value's tag is not compared, so PrintableString, UTF8String and BMPString all take
        // the same path into CopyValue.
        if (!NextElement(fields, value) || value.Class != DER_CLASS_UNIVERSAL) {
            return Refuse(State, CertRefusal::Name);
        }

        if (UINT32 type = AttributeTypeOf(oid)) {
            // One attribute too many refuses the certificate rather than being dropped silently.
            // Skipped types do not count towards the limit.
            if (Name.AttributeCount == CERT_NAME_MAX_ATTRIBUTES) {
                return Refuse(State, CertRefusal::NameAttributeCount);
            }
            const CHAR8* copy = CopyValue(State.Pool, value, true);
            if (copy == nullptr) {
                return Refuse(State, CertRefusal::ScratchPoolFull);
            }
            Name.Attributes[Name.AttributeCount++] = {type, copy};
        } else if (OidIs(oid, OID_EMAIL_ADDRESS, 7)) {
            // A name holds one e-mail address, the last one encoded. The earlier copy goes back to
            // the pool before its pointer is overwritten.
            CertScratchFree(State.Pool, const_cast<CHAR8*>(Name.Email));
            Name.Email = CopyValue(State.Pool, value, false);
            if (Name.Email == nullptr) {
                return Refuse(State, CertRefusal::ScratchPoolFull);
            }
        }
    }
    return true;
}

bool ParseTime(DerCursor& Cursor, UINT32& Seconds, ParseState& State)
{
    DerElement time;
    if (!NextElement(Cursor, time) || time.Class != DER_CLASS_UNIVERSAL) {
        return Refuse(State, CertRefusal::Validity);
    }
    // The tag goes along because UTCTime and GeneralizedTime differ in length and in the digits of
    // the year.
    if (!ParseDerTime(time.Content, time.Length, time.Tag, &Seconds)) {
        return Refuse(State, CertRefusal::Time);
    }
    return true;
}

bool ParseValidity(DerCursor& Cursor, ParseState& State)
{
    DerElement sequence;
    if (!NextUniversal(Cursor, DER_SEQUENCE, sequence)) {
        return Refuse(State, CertRefusal::Validity);
    }
    DerCursor inside = ContentOf(sequence);
    // notBefore is encoded first, and && keeps that order. The two times are not compared with
    // each other or with a clock.
    return ParseTime(inside, State.Cert.NotBefore, State) && ParseTime(inside, State.Cert.NotAfter, State);
}

bool ParsePublicKeyInfo(DerCursor& Cursor, ParseState& State)
{
    DerElement sequence;
    if (!NextUniversal(Cursor, DER_SEQUENCE, sequence)) {
        return Refuse(State, CertRefusal::PublicKeyInfo);
    }
    DerCursor inside = ContentOf(sequence);
    if (!ParseAlgorithmIdentifier(inside, State.Cert.PublicKeyAlgorithm, State)) {
        return false;
    }
    DerElement key;
    // The first octet of a BIT STRING counts its unused bits, so a length of 271 leaves a key of
    // 270 octets and a length of 1 leaves an empty one.
    if (!NextUniversal(inside, DER_BIT_STRING, key) || key.Length < 1) {
        return Refuse(State, CertRefusal::PublicKeyInfo);
    }
    State.Cert.PublicKey = key.Content + 1; // after the unused-bits octet
    State.Cert.PublicKeyLength = key.Length - 1;
    return true;
}

// Mirrors an octet so that named bit n becomes bit n of the value: 0x80 turns into 0x01, 0x06 into
// 0x60.
UINT8 ReverseBits(UINT8 Octet)
{
    UINT8 reversed = 0;
    for (int bit = 0; bit < 8; ++bit) {
        reversed = static_cast<UINT8>((reversed << 1) | ((Octet >> bit) & 1));
    }
    return reversed;
}

// keyUsage ::= BIT STRING; named bit 0 is the high bit of the first octet.
bool ParseKeyUsage(const DerElement& Value, ParseState& State)
{
    DerElement bits;
    // The OCTET STRING of an extension wraps a further DER element, so its content is read as DER
    // again.
    if (!ReadDerElement(Value.Content, Value.Length, &bits) || !IsUniversal(bits, DER_BIT_STRING) ||
        bits.Length < 1) {
        return Refuse(State, CertRefusal::KeyUsage);
    }
    UINT32 usage = 0;
    // Content[0] is the unused-bits octet, so usage octets start at index 1, and four of them fill
    // the 32 bits. Content 01 06 gives 0x60, bits 5 and 6, which are keyCertSign and cRLSign.
    for (UINT32 i = 0; i < 4 && i + 1 < bits.Length; ++i) {
        usage |= UINT32(ReverseBits(bits.Content[i + 1])) << (8 * i);
    }
    State.Cert.KeyUsage = usage;
    State.Cert.ExtensionFlags |= CERT_EXT_KEY_USAGE;
    return true;
}

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
bool ParseBasicConstraints(const DerElement& Value, ParseState& State)
{
    ParsedCertificate& cert = State.Cert;
    DerElement sequence;
    if (!ReadDerElement(Value.Content, Value.Length, &sequence) || !IsUniversal(sequence, DER_SEQUENCE)) {
        return Refuse(State, CertRefusal::BasicConstraints);
    }
    // Set before the fields are read, so that an empty SEQUENCE, with cA at its default, can still
    // be told from a missing extension. CaFlag then keeps the 0 it got from ZeroMem.
    cert.ExtensionFlags |= CERT_EXT_BASIC_CONSTRAINTS;
    DerCursor inside = ContentOf(sequence);
    if (AtEnd(inside)) {
        return true;
    }
    DerElement element;
    if (!NextElement(inside, element) || element.Class != DER_CLASS_UNIVERSAL) {
        return Refuse(State, CertRefusal::BasicConstraints);
    }
    // Without a cA field, element already holds the path length and falls through to the INTEGER
    // test. CaFlag keeps the encoded octet, so a DER TRUE is stored as 0xFF, not 1.
    if (element.Tag == DER_BOOLEAN) {
        cert.CaFlag = element.Content[0];
        if (AtEnd(inside)) {
            return true;
        }
        if (!NextElement(inside, element)) {
            return Refuse(State, CertRefusal::BasicConstraints);
        }
    }
    if (!IsUniversal(element, DER_INTEGER)) {
        return Refuse(State, CertRefusal::BasicConstraints);
    }
    UINT32 pathLength = 0;
    // The octets are big-endian: 01 02 gives 0x0102, or 258.
    for (UINT32 i = 0; i < element.Length; ++i) {
        pathLength = (pathLength << 8) | element.Content[i];
    }
    cert.PathLength = pathLength;
    // A path length of 0 is a real limit, so this flag, not the value, tells whether one was
    // given.
    cert.ExtensionFlags |= CERT_EXT_PATH_LENGTH;
    return true;
}

// Extensions ::= SEQUENCE OF SEQUENCE { extnID OID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
bool ParseExtensions(DerCursor& Cursor, ParseState& State)
{
    DerElement sequence;
    if (!NextUniversal(Cursor, DER_SEQUENCE, sequence)) {
        return Refuse(State, CertRefusal::Extension);
    }
    DerCursor extensions = ContentOf(sequence);
    // An empty sequence passes. When an extension is repeated, the later value overwrites the
    // earlier one.
    while (!AtEnd(extensions)) {
        DerElement extension;
        if (!NextUniversal(extensions, DER_SEQUENCE, extension)) {
            return Refuse(State, CertRefusal::Extension);
        }
        DerCursor fields = ContentOf(extension);
        DerElement oidElement;
        ObjectId oid;
        if (!NextUniversal(fields, DER_OBJECT_IDENTIFIER, oidElement)) {
            return Refuse(State, CertRefusal::Extension);
        }
        if (!DecodeOid(oidElement.Content, oidElement.Length, &oid)) {
            return Refuse(State, CertRefusal::ObjectIdentifier);
        }
        DerElement value;
        if (!NextElement(fields, value)) {
            return Refuse(State, CertRefusal::Extension);
        }
        // With no critical flag, value already holds the OCTET STRING. The flag is checked for its
        // encoding but not stored in the record.
        if (IsUniversal(value, DER_BOOLEAN)) {
            // DER leaves out a FALSE critical flag (its default); one that is
            // encoded is not DER.
            if (value.Content[0] != 0xFF) {
                return Refuse(State, CertRefusal::CriticalFalse);
            }
            if (!NextElement(fields, value)) {
                return Refuse(State, CertRefusal::Extension);
            }
        }
        if (!IsUniversal(value, DER_OCTET_STRING)) {
            return Refuse(State, CertRefusal::Extension);
        }
        // An extension outside 2.5.29, such as 1.3.6.1.5.5.7.1.1, has had its framing checked by
        // now and is not decoded.
        if (oid.Count < 4 || !HasPrefix(oid, OID_CERT_EXTENSION_PREFIX)) {
            continue;
        }
        if (oid.Arcs[3] == EXTENSION_KEY_USAGE && !ParseKeyUsage(value, State)) {
            return false;
        }
        if (oid.Arcs[3] == EXTENSION_BASIC_CONSTRAINTS && !ParseBasicConstraints(value, State)) {
            return false;
        }
    }
    return true;
}

bool ParseSerialNumber(const DerElement& Serial, ParseState& State)
{
    // The limit of RFC 5280 (20 octets) holds for the encoding, before the
    // leading zero octets are dropped.
    if (!IsUniversal(Serial, DER_INTEGER) || Serial.Length < 1 || Serial.Length > CERT_SERIAL_MAX_SIZE) {
        return Refuse(State, CertRefusal::SerialNumber);
    }
    UINT32 skip = 0;
    // DER puts a 00 before a positive number whose top bit is set, so 00 8F 12 is stored as 8F 12
    // with length 2. A serial number of zero is stored with length 0.
    while (skip < Serial.Length && Serial.Content[skip] == 0) {
        ++skip;
    }
    State.Cert.SerialNumberLength = Serial.Length - skip;
    CopyMem(State.Cert.SerialNumber, Serial.Content + skip, State.Cert.SerialNumberLength);
    return true;
}

// What follows the public key of a version 2 or 3 certificate:
// issuerUniqueID [1], subjectUniqueID [2] (both skipped), extensions [3].
// Another context-specific field ends the certificate's body.
bool ParseOptionalFields(DerCursor& Tbs, ParseState& State)
{
    DerElement element;
    // The caller has made sure that bytes are left, so a failed read here means a malformed field,
    // not a missing one.
    if (!NextElement(Tbs, element) || element.Class != DER_CLASS_CONTEXT) {
        return Refuse(State, CertRefusal::OptionalField);
    }
    // The tags are tried in ascending order, so [1], [2], [3] passes through as well as [3] alone.
    // With [2] before [1], the [1] stays in element and ends the body as an unknown field.
    for (UINT32 uniqueId : UNIQUE_ID_TAGS) {
        if (element.Tag != uniqueId) {
            continue;
        }
        if (AtEnd(Tbs)) {
            return true;
        }
        if (!NextElement(Tbs, element) || element.Class != DER_CLASS_CONTEXT) {
            return Refuse(State, CertRefusal::OptionalField);
        }
    }
    if (element.Tag != 3) {
        return true; // an unknown trailing field is ignored
    }
    // Version holds the encoded number, in which 2 stands for version 3.
    if (State.Cert.Version != 2) {
        return Refuse(State, CertRefusal::ExtensionsBeforeVersion3);
    }
    DerCursor extensions = ContentOf(element);
    return ParseExtensions(extensions, State);
}

// TBSCertificate ::= SEQUENCE { version [0] EXPLICIT DEFAULT v1, serialNumber,
//   signature, issuer, validity, subject, subjectPublicKeyInfo, ... }
bool ParseTbsCertificate(DerCursor& Cursor, ParseState& State)
{
    ParsedCertificate& cert = State.Cert;
    DerElement sequence;
    if (!NextUniversal(Cursor, DER_SEQUENCE, sequence)) {
        return Refuse(State, CertRefusal::TbsCertificate);
    }
    DerCursor tbs = ContentOf(sequence);

    DerElement element;
    // This is either the [0] version field or, where that is left out, the serial number itself;
    // the class tells which.
    if (!NextElement(tbs, element)) {
        return Refuse(State, CertRefusal::SerialNumber);
    }
    if (element.Class == DER_CLASS_CONTEXT) {
        DerCursor versionField = ContentOf(element);
        DerElement version;
        // The octets A0 03 02 01 02 give 2, which is version 3. Without the field, the zeroed
        // record's 0 already stands for version 1.
        if (!NextUniversal(versionField, DER_INTEGER, version) || version.Length != 1 || version.Content[0] > 2) {
            return Refuse(State, CertRefusal::Version);
        }
        cert.Version = version.Content[0];
        tbs.Position = versionField.Position; // the serial number follows the INTEGER
        if (!NextElement(tbs, element)) {
            return Refuse(State, CertRefusal::SerialNumber);
        }
    }
    // Each call starts where the one before left tbs, so this order is the order of the encoding
    // and cannot be changed. The first failure ends the chain with its reason already recorded.
    if (!ParseSerialNumber(element, State) || !ParseAlgorithmIdentifier(tbs, cert.TbsSignatureAlgorithm, State) ||
        !ParseName(tbs, cert.Issuer, State) || !ParseValidity(tbs, State) || !ParseName(tbs, cert.Subject, State) ||
        !ParsePublicKeyInfo(tbs, State)) {
        return false;
    }
    // A version 1 certificate ends with its key; anything after it is ignored.
    if (AtEnd(tbs) || cert.Version == 0) {
        return true;
    }
    return ParseOptionalFields(tbs, State);
}

// The form YYMMDDHHMMSSZ.
constexpr UINTN UTC_TIME_LENGTH = 13;
// The form YYYYMMDDHHMMSSZ; a fraction of a second makes it longer.
constexpr UINTN GENERALIZED_TIME_MIN_LENGTH = 15;

// One decimal field of a time: blanks, tabs and leading zeros skipped, then
// digits up to the first other character.
UINT32 TimeField(const UINT8* Chars, UINTN Width)
{
    // "08" gives 8, " 7" gives 7 and "00" gives 0. A field without digits also gives 0, as this
    // function has no way to report a failure.
    UINTN i = 0;
    while (i < Width && (Chars[i] == ' ' || Chars[i] == '\t' || Chars[i] == '0')) {
        ++i;
    }
    UINT32 value = 0;
    while (i < Width && Chars[i] >= '0' && Chars[i] <= '9') {
        value = value * 10 + (Chars[i] - '0');
        ++i;
    }
    return value;
}

} // namespace

bool ParseDerTime(const UINT8* Content, UINTN Length, UINT32 Tag, UINT32* Seconds)
{
    UINT32 year;
    const UINT8* rest;
    // The length checks come before any character is read. Both forms have ten digits and a Z
    // after the year (2 + 10 + 1 = 13 and 4 + 10 + 1 = 15), so the five two-digit reads from rest
    // stay inside Content.
    if (Tag == DER_UTC_TIME) {
        if (Length != UTC_TIME_LENGTH || Content[12] != 'Z') {
            return false;
        }
        UINT32 yy = TimeField(Content, 2);
        // Two digits cover 1950 to 2049: 49 gives 2049 and 50 gives 1950.
        year = yy < 50 ? 2000 + yy : 1900 + yy;
        rest = Content + 2;
    } else if (Tag == DER_GENERALIZED_TIME) {
        if (Length < GENERALIZED_TIME_MIN_LENGTH || Content[Length - 1] != 'Z') {
            return false; // fractions of a second before the Z are ignored
        }
        year = TimeField(Content, 4);
        rest = Content + 4;
    } else {
        return false;
    }
    UINT64 seconds = 0;
    if (!CalendarToSeconds(year, TimeField(rest, 2), TimeField(rest + 2, 2), TimeField(rest + 4, 2),
                           TimeField(rest + 6, 2), TimeField(rest + 8, 2), &seconds)) {
        // Seconds is unsigned and cannot hold a time before 1970. Where the conversion fails for
        // such a year, the time reads as 0 and the certificate is not refused for it; a failure
        // from 1970 on is an error.
        if (year < 1970) {
            *Seconds = 0;
            return true;
        }
        return false;
    }
    // Times past 2106-02-07 06:28:15 do not fit 32 bits; they read as that
    // latest time rather than wrapping round to one in the past.
    *Seconds = seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<UINT32>(seconds);
    return true;
}

ParsedCertificate* ParseCertificate(VOID* Pool, const VOID* Data, UINTN Length)
{
    return ParseCertificateWithRefusal(Pool, Data, Length, nullptr);
}

namespace {

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING }
bool ParseCertificateBody(const UINT8* Data, UINTN Length, ParseState& State)
{
    ParsedCertificate& cert = State.Cert;
    cert.Certificate = Data;
    DerElement outer;
    if (!ReadDerElement(Data, Length, &outer) || !IsUniversal(outer, DER_SEQUENCE)) {
        return Refuse(State, CertRefusal::Certificate);
    }
    // Taken from the outer element, not from Length. Bytes behind the certificate are not refused
    // here; CertificatesFillTheirEntries is the check that finds them in a signature list.
    cert.CertificateLength = BytesBetween(Data, DerElementEnd(outer));
    // The content starts with the TBSCertificate, so this address includes its tag and length
    // octets, which the signature covers too.
    cert.TbsCertificate = outer.Content;
    DerCursor body = ContentOf(outer);
    if (!ParseTbsCertificate(body, State)) {
        return false;
    }
    // ParseTbsCertificate moves body past the whole element before it reads the fields, so this is
    // the full length even when ParseOptionalFields stopped early.
    cert.TbsCertificateLength = BytesBetween(cert.TbsCertificate, body.Position);
    if (!ParseAlgorithmIdentifier(body, cert.SignatureAlgorithm, State)) {
        // No reason was set before this call, so AlgorithmIdentifier can come only from the outer
        // identifier. An ObjectIdentifier refusal is passed on unchanged.
        if (State.Refusal == CertRefusal::AlgorithmIdentifier) {
            State.Refusal = CertRefusal::SignatureAlgorithm; // say which one
        }
        return false;
    }
    DerElement signature;
    if (!NextUniversal(body, DER_BIT_STRING, signature) || signature.Length < 1 || signature.Content[0] != 0) {
        return Refuse(State, CertRefusal::SignatureValue); // a signature is a whole number of octets
    }
    cert.Signature = signature.Content + 1;
    cert.SignatureLength = signature.Length - 1;
    return true;
}

} // namespace

ParsedCertificate* ParseCertificateWithRefusal(VOID* Pool, const VOID* Data, UINTN Length, CertRefusal* Refusal)
{
    if (Refusal != nullptr) {
        *Refusal = CertRefusal::None;
    }
    // The record itself lives in the pool: resetting the pool ends it, as FirstCertificateParses
    // does once it has its answer.
    auto* cert = static_cast<ParsedCertificate*>(CertScratchAlloc(Pool, sizeof(ParsedCertificate)));
    if (cert == nullptr) {
        if (Refusal != nullptr) {
            *Refusal = CertRefusal::ScratchPoolFull;
        }
        return nullptr;
    }
    // Fields the parse may not reach depend on this: Version 0, no name attributes, a null Email
    // and no extension flags.
    ZeroMem(cert, sizeof(*cert));
    ParseState state{Pool, *cert, CertRefusal::None};
    if (!ParseCertificateBody(static_cast<const UINT8*>(Data), Length, state)) {
        if (Refusal != nullptr) {
            *Refusal = state.Refusal;
        }
        // The record and the names copied before the failure stay in the pool until it is reset.
        return nullptr;
    }
    return cert;
}
