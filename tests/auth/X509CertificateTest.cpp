// The certificate parser against hand-built DER certificates: the forms it
// must accept, the malformed forms it must refuse, and the fields it reads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/store/CertPoolRig.h"
#include "tests/auth/DerBuilder.h"
#include "varstore/auth/X509Certificate.h"

using namespace der;

namespace {

// The object identifiers are macros because a bare braced list has no type of its own: the same
// text serves as an argument to the DER builders and as the initializer of a UINT32 array that
// parsed arcs are compared with.
#define OID_COMMON_NAME {2, 5, 4, 3}
#define OID_COUNTRY {2, 5, 4, 6}
#define OID_SERIAL_NUMBER_ATTRIBUTE {2, 5, 4, 5}
#define OID_DOMAIN_COMPONENT {0, 9, 2342, 19200300, 100, 1, 25}
#define OID_EMAIL {1, 2, 840, 113549, 1, 9, 1}
#define OID_BASIC_CONSTRAINTS {2, 5, 29, 19}
#define OID_KEY_USAGE {2, 5, 29, 15}
#define OID_SHA256_WITH_RSA {1, 2, 840, 113549, 1, 1, 11}
#define OID_RSA_ENCRYPTION {1, 2, 840, 113549, 1, 1, 1}

// A version 3 certificate; each part can be replaced by a test.
struct TestCert {
    // X.509 counts versions from zero, so the INTEGER 2 inside the [0] field means version 3. An
    // empty Bytes here leaves the field out, which is how a version 1 certificate is written.
    Bytes Version = Explicit(0, Int({0x02}));
    Bytes Serial = Int({0x01, 0x23, 0x45});
    // The algorithm named inside the signed part. The table swaps it for another identifier while
    // SignatureAlgorithm keeps its value and still expects success, so the parser does not require
    // the two to be equal.
    Bytes TbsAlgorithm = AlgorithmId(OID_SHA256_WITH_RSA);
    Bytes Issuer = Seq({Rdn(OID_COUNTRY, Text(0x13, "DE")), Rdn(OID_COMMON_NAME, Utf8("Test Root"))});
    Bytes Validity = Seq({Utc("240101000000Z"), Utc("341231235959Z")});
    Bytes Subject = Seq({Rdn(OID_COMMON_NAME, Utf8("Test Signer"))});
    // The key is five arbitrary octets inside the BIT STRING, itself a tiny SEQUENCE. The parser
    // hands them on without looking for an RSA modulus, so they need not form a usable key.
    Bytes PublicKeyInfo = Seq({AlgorithmId(OID_RSA_ENCRYPTION), Bits({0x30, 0x03, 0x02, 0x01, 0x03})});
    // keyUsage 0x86 with one unused bit: digitalSignature, keyCertSign, cRLSign.
    Bytes Trailer = Explicit(3, Seq({Extension(OID_BASIC_CONSTRAINTS, Seq({Bool(true)})),
                                     Extension(OID_KEY_USAGE, Bits({0x86}, 1))}));
    Bytes SignatureAlgorithm = AlgorithmId(OID_SHA256_WITH_RSA);
    // Fixed octets, not a real signature over the Tbs part. Parsing succeeds with them because it
    // only locates the signature and does not verify it, so a test can change a field without
    // signing again.
    Bytes SignatureValue = Bits({0xA5, 0x5A});

    // Joins the fields in the order X.509 prescribes, which the parser relies on to tell them
    // apart. A field set to empty Bytes adds nothing, so tests drop optional parts or leave out
    // required ones without further code.
    Bytes Tbs() const
    {
        return Tlv(0x30, Cat({Version, Serial, TbsAlgorithm, Issuer, Validity, Subject, PublicKeyInfo, Trailer}));
    }
    // Wraps the fields as they are at the time of the call, so changes have to be made before it.
    // The enclosing lengths are computed anew, which keeps the outer structure consistent when a
    // test damages one inner field.
    Bytes Build() const { return Seq({Tbs(), SignatureAlgorithm, SignatureValue}); }
};

// Wraps a SEQUENCE of extensions in the [3] field and replaces the whole default Trailer, so
// basicConstraints and keyUsage are gone unless the list names them again. An empty list yields an
// empty SEQUENCE, which the parser accepts as no extensions.
Bytes Extensions(std::initializer_list<Bytes> list) { return Explicit(3, Tlv(0x30, Cat(list))); }

// Builds a name from count copies of one RDN. The count is a run-time number, so the content is
// assembled in a loop and not through an initializer list; 20 and 21 copies probe both sides of
// the attribute limit.
Bytes NameOf(size_t count, const Bytes& rdn)
{
    Bytes content;
    for (size_t i = 0; i < count; ++i) {
        content.insert(content.end(), rdn.begin(), rdn.end());
    }
    return Tlv(0x30, content);
}

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

class X509ParseTest : public ::testing::Test {
protected:
    // Clears the pool before parsing, so each certificate starts with the whole pool free. The
    // result of an earlier Parse must not be read after this call, and the der buffer has to
    // outlive the result because keys, signature and certificate pointers lead into it.
    const ParsedCertificate* Parse(const Bytes& der)
    {
        ResetCertScratchPool(Pool());
        return ParseCertificate(Pool(), der.data(), der.size());
    }
    void* Pool() { return rig.Block(); }
    // GoogleTest creates a new fixture object for each test, so no pool state passes from one test
    // to the next; within a test, resetting the pool is up to the code.
    CertPoolRig rig;
};

// One row of the table: a way to build a certificate and the refusal expected for it. Build is a
// function so that the bytes are made when the loop reaches the row, not while the table is being
// initialized.
struct FormCase {
    const char* Name;
    std::function<Bytes()> Build;
    CertRefusal Refusal; // None: the certificate parses
};

// Applies the change to a fresh base certificate that is known to parse, so a refusal can be put
// down to that change alone.
Bytes With(const std::function<void(TestCert&)>& change)
{
    TestCert cert;
    change(cert);
    return cert.Build();
}

// The expected value names the field at which parsing stops, not just failure. Many rows come in
// pairs around a limit: 20 and 21 serial octets, 20 and 21 arcs, 20 and 21 kept attributes, four
// and five length octets. The serial limit applies to the octets as encoded: 0x00 followed by 20
// octets is refused, although leading zeros are dropped from the parsed value. The 0x84 row also
// shows that a length written longer than needed is accepted.
const FormCase FORMS[] = {
    {"the base version 3 certificate", [] { return TestCert{}.Build(); }, CertRefusal::None},
    {"a critical basicConstraints (TRUE encoded)",
     [] { return With([](TestCert& c) { c.Trailer = Extensions({CriticalExtension(OID_BASIC_CONSTRAINTS, Seq({Bool(true)}))}); }); },
     CertRefusal::None},
    {"a critical flag encoded as FALSE",
     [] { return With([](TestCert& c) { c.Trailer = Extensions({CriticalExtension(OID_BASIC_CONSTRAINTS, Seq({Bool(true)}), false)}); }); },
     CertRefusal::CriticalFalse},
    {"an unknown critical extension is skipped",
     [] { return With([](TestCert& c) { c.Trailer = Extensions({CriticalExtension({2, 5, 29, 32}, Seq({}))}); }); }, CertRefusal::None},
    {"version 1 with garbage after the public key",
     [] { return With([](TestCert& c) { c.Version = {}; c.Trailer = {0xDE, 0xAD, 0xBE}; }); }, CertRefusal::None},
    {"extensions in a version 2 certificate",
     [] { return With([](TestCert& c) { c.Version = Explicit(0, Int({0x01})); }); }, CertRefusal::ExtensionsBeforeVersion3},
    {"a [4] field after the key of a version 3 certificate is ignored",
     [] { return With([](TestCert& c) { c.Trailer = Explicit(4, Int({0x01})); }); }, CertRefusal::None},
    {"issuer and subject unique identifiers before the extensions",
     [] { return With([](TestCert& c) { c.Trailer = Cat({Tlv(0x81, {0x00, 0x11}), Tlv(0x82, {0x00, 0x22}), c.Trailer}); }); }, CertRefusal::None},
    {"a universal element where the optional fields start",
     [] { return With([](TestCert& c) { c.Trailer = Int({0x01}); }); }, CertRefusal::OptionalField},
    {"version 4", [] { return With([](TestCert& c) { c.Version = Explicit(0, Int({0x03})); }); }, CertRefusal::Version},
    {"a version INTEGER of two octets", [] { return With([](TestCert& c) { c.Version = Explicit(0, Int({0x00, 0x02})); }); }, CertRefusal::Version},
    {"an empty [0] version field", [] { return With([](TestCert& c) { c.Version = Explicit(0, {}); }); }, CertRefusal::Version},
    {"a serial of 20 octets", [] { return With([](TestCert& c) { c.Serial = Int(Repeat(0x7F, 20)); }); }, CertRefusal::None},
    {"a serial of 21 octets", [] { return With([](TestCert& c) { c.Serial = Int(Repeat(0x7F, 21)); }); }, CertRefusal::SerialNumber},
    {"a serial of 21 octets, the first 0x00",
     [] { return With([](TestCert& c) { c.Serial = Int(Cat({{0x00}, Repeat(0x7F, 20)})); }); }, CertRefusal::SerialNumber},
    {"a serial of no octets", [] { return With([](TestCert& c) { c.Serial = Int({}); }); }, CertRefusal::SerialNumber},
    {"a serial that is an OCTET STRING", [] { return With([](TestCert& c) { c.Serial = Octets({0x01}); }); }, CertRefusal::SerialNumber},
    {"a UTCTime of 12 characters",
     [] { return With([](TestCert& c) { c.Validity = Seq({Utc("2401010000Z0"), Utc("34123123595Z")}); }); }, CertRefusal::Time},
    {"a UTCTime without its Z",
     [] { return With([](TestCert& c) { c.Validity = Seq({Utc("2401010000000"), Utc("341231235959Z")}); }); }, CertRefusal::Time},
    {"a UTCTime in month 13",
     [] { return With([](TestCert& c) { c.Validity = Seq({Utc("241301000000Z"), Utc("341231235959Z")}); }); }, CertRefusal::Time},
    {"a validity that starts in 1950",
     [] { return With([](TestCert& c) { c.Validity = Seq({Utc("500101000000Z"), Utc("491231235959Z")}); }); }, CertRefusal::None},
    {"a GeneralizedTime with fractions of a second",
     [] { return With([](TestCert& c) { c.Validity = Seq({GenTime("20240101000000.123Z"), GenTime("20991231235959Z")}); }); }, CertRefusal::None},
    {"a GeneralizedTime with fractions but without its Z",
     [] { return With([](TestCert& c) { c.Validity = Seq({GenTime("20240101000000.25"), GenTime("20991231235959Z")}); }); }, CertRefusal::Time},
    {"a GeneralizedTime of 14 characters",
     [] { return With([](TestCert& c) { c.Validity = Seq({GenTime("2024010100000Z"), GenTime("20991231235959Z")}); }); }, CertRefusal::Time},
    {"a time given as a UTF8String",
     [] { return With([](TestCert& c) { c.Validity = Seq({Utf8("240101000000Z"), Utc("341231235959Z")}); }); }, CertRefusal::Time},
    {"a validity without its end",
     [] { return With([](TestCert& c) { c.Validity = Seq({Utc("240101000000Z")}); }); }, CertRefusal::Validity},
    {"a name of 20 commonName attributes",
     [] { return With([](TestCert& c) { c.Subject = NameOf(20, Rdn(OID_COMMON_NAME, Utf8("x"))); }); }, CertRefusal::None},
    {"a name of 21 commonName attributes",
     [] { return With([](TestCert& c) { c.Subject = NameOf(21, Rdn(OID_COMMON_NAME, Utf8("x"))); }); }, CertRefusal::NameAttributeCount},
    {"a name of 25 attributes of unlisted types",
     [] { return With([](TestCert& c) { c.Subject = NameOf(25, Rdn(OID_SERIAL_NUMBER_ATTRIBUTE, Text(0x13, "7"))); }); }, CertRefusal::None},
    {"an empty name", [] { return With([](TestCert& c) { c.Issuer = Seq({}); }); }, CertRefusal::None},
    {"an empty SET in a name", [] { return With([](TestCert& c) { c.Subject = Seq({Set({})}); }); }, CertRefusal::Name},
    {"a name whose element is a SEQUENCE instead of a SET",
     [] { return With([](TestCert& c) { c.Subject = Seq({Seq({Seq({Oid(OID_COMMON_NAME), Utf8("x")})})}); }); }, CertRefusal::Name},
    {"an attribute value of context class",
     [] { return With([](TestCert& c) { c.Subject = Seq({Set({Seq({Oid(OID_COMMON_NAME), Tlv(0x80, {0x41})})})}); }); }, CertRefusal::Name},
    {"an algorithm OID of 20 arcs",
     [] { return With([](TestCert& c) { c.TbsAlgorithm = AlgorithmId({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}); }); }, CertRefusal::None},
    {"an algorithm OID of 21 arcs",
     [] { return With([](TestCert& c) { c.TbsAlgorithm = AlgorithmId({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}); }); }, CertRefusal::ObjectIdentifier},
    {"an extension OID of 21 arcs",
     [] { return With([](TestCert& c) { c.Trailer = Extensions({Extension({2, 5, 29, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, Seq({}))}); }); }, CertRefusal::ObjectIdentifier},
    {"an OID whose last sub-identifier is cut off",
     [] { return With([](TestCert& c) { c.TbsAlgorithm = Seq({Tlv(0x06, {0x2A, 0x86}), Tlv(0x05, {})}); }); }, CertRefusal::ObjectIdentifier},
    {"an empty algorithm OID", [] { return With([](TestCert& c) { c.TbsAlgorithm = Seq({Tlv(0x06, {})}); }); }, CertRefusal::AlgorithmIdentifier},
    {"algorithm parameters with the length octet 0x80",
     [] { return With([](TestCert& c) { c.TbsAlgorithm = Tlv(0x30, Cat({Oid(OID_SHA256_WITH_RSA), {0x05, 0x80}})); }); }, CertRefusal::None},
    {"a serial with five length octets (0x85)",
     [] { return With([](TestCert& c) { c.Serial = {0x02, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05}; }); }, CertRefusal::SerialNumber},
    {"a serial with four length octets (0x84)",
     [] { return With([](TestCert& c) { c.Serial = {0x02, 0x84, 0x00, 0x00, 0x00, 0x01, 0x05}; }); }, CertRefusal::None},
    {"the length octet 0xFF", [] { return With([](TestCert& c) { c.Serial = {0x02, 0xFF, 0x01}; }); }, CertRefusal::SerialNumber},
    {"an extension list that overruns its [3] field",
     [] { return With([](TestCert& c) { c.Trailer = Explicit(3, {0x30, 0x05, 0x30, 0x00}); }); }, CertRefusal::Extension},
    {"an extension value that is not an OCTET STRING",
     [] { return With([](TestCert& c) { c.Trailer = Extensions({Seq({Oid(OID_BASIC_CONSTRAINTS), Bits({0x00})})}); }); }, CertRefusal::Extension},
    {"an extension without a value",
     [] { return With([](TestCert& c) { c.Trailer = Extensions({Seq({Oid(OID_BASIC_CONSTRAINTS)})}); }); }, CertRefusal::Extension},
    {"a BOOLEAN of two octets",
     [] { return With([](TestCert& c) { c.Trailer = Extensions({Extension(OID_BASIC_CONSTRAINTS, Seq({Tlv(0x01, {0xFF, 0xFF})}))}); }); }, CertRefusal::BasicConstraints},
    {"a BOOLEAN whose octet is 0x01",
     [] { return With([](TestCert& c) { c.Trailer = Extensions({Extension(OID_BASIC_CONSTRAINTS, Seq({Tlv(0x01, {0x01})}))}); }); }, CertRefusal::BasicConstraints},
    {"a pathLenConstraint that is not an INTEGER",
     [] { return With([](TestCert& c) { c.Trailer = Extensions({Extension(OID_BASIC_CONSTRAINTS, Seq({Bool(true), Octets({0x01})}))}); }); }, CertRefusal::BasicConstraints},
    {"basicConstraints that is not a SEQUENCE",
     [] { return With([](TestCert& c) { c.Trailer = Extensions({Extension(OID_BASIC_CONSTRAINTS, Bool(true))}); }); }, CertRefusal::BasicConstraints},
    {"a keyUsage that is not a BIT STRING",
     [] { return With([](TestCert& c) { c.Trailer = Extensions({Extension(OID_KEY_USAGE, Octets({0x86}))}); }); }, CertRefusal::KeyUsage},
    {"a public key that is not a BIT STRING",
     [] { return With([](TestCert& c) { c.PublicKeyInfo = Seq({AlgorithmId(OID_RSA_ENCRYPTION), Octets({0x00})}); }); }, CertRefusal::PublicKeyInfo},
    {"a signature value with one unused bit",
     [] { return With([](TestCert& c) { c.SignatureValue = Bits({0xA5, 0x5A}, 1); }); }, CertRefusal::SignatureValue},
    {"an empty signature BIT STRING", [] { return With([](TestCert& c) { c.SignatureValue = Tlv(0x03, {}); }); }, CertRefusal::SignatureValue},
    {"no signature value", [] { return With([](TestCert& c) { c.SignatureValue = {}; }); }, CertRefusal::SignatureValue},
    {"bytes after the certificate are ignored", [] { return Cat({TestCert{}.Build(), {0x00, 0xFF, 0x30}}); }, CertRefusal::None},
    {"a certificate cut one byte short",
     [] {
         // The missing byte is the last of the signature value, yet the refusal is Certificate:
         // the outer SEQUENCE now claims one byte more than the buffer holds, and that is found
         // before the inner fields matter.
         Bytes b = TestCert{}.Build();
         b.pop_back();
         return b;
     },
     CertRefusal::Certificate},
    {"a certificate that is a SET", [] {
         Bytes b = TestCert{}.Build();
         // Turns the outer tag from SEQUENCE (0x30) into SET (0x31). Length and content stay
         // intact, so the tag is the sole reason for the refusal.
         b[0] = 0x31;
         return b;
     },
     CertRefusal::Certificate},
    {"an empty buffer", [] { return Bytes{}; }, CertRefusal::Certificate},
};

TEST_F(X509ParseTest, AcceptsAndRefusesTheFormsOfTheTable)
{
    for (const FormCase& form : FORMS) {
        SCOPED_TRACE(form.Name);
        Bytes der = form.Build();
        ResetCertScratchPool(Pool());
        // Starts from a value that no row expects. A parser that left the refusal unwritten would
        // therefore fail the comparison, on success too, where None has to be stored.
        CertRefusal refusal = CertRefusal::ScratchPoolFull;
        const ParsedCertificate* cert = ParseCertificateWithRefusal(Pool(), der.data(), der.size(), &refusal);
        EXPECT_EQ(cert != nullptr, form.Refusal == CertRefusal::None);
        EXPECT_EQ(refusal, form.Refusal);
        // Empties the pool so that the second parse meets the same conditions as the first. From
        // here on cert may be compared with null but not dereferenced, since its allocations have
        // been cleared.
        ResetCertScratchPool(Pool());
        // The variant without a refusal has to reach the same verdict for the same bytes.
        EXPECT_EQ(cert != nullptr, ParseCertificate(Pool(), der.data(), der.size()) != nullptr);
    }
}

// Every cut of a good certificate is refused, and none is read past its end
// (the copy is exactly as long as the cut, so a sanitizer sees any overrun).
TEST_F(X509ParseTest, RefusesEveryTruncation)
{
    Bytes whole = TestCert{}.Build();
    // Runs from the empty buffer up to one byte short of the whole. The full length is left out
    // because that certificate parses.
    for (size_t length = 0; length < whole.size(); ++length) {
        Bytes cut(whole.begin(), whole.begin() + length);
        EXPECT_EQ(Parse(cut), nullptr) << "cut at " << length;
    }
}

TEST_F(X509ParseTest, ReadsTheFieldsOfAVersion3Certificate)
{
    // Kept in a named variable because the parsed certificate points into these bytes and the
    // checks below compare those addresses.
    Bytes der = TestCert{}.Build();
    const ParsedCertificate* cert = Parse(der);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->Version, 2u);
    ASSERT_EQ(cert->SerialNumberLength, 3u);
    EXPECT_EQ(Bytes(cert->SerialNumber, cert->SerialNumber + 3), (Bytes{0x01, 0x23, 0x45}));

    ASSERT_EQ(cert->Issuer.AttributeCount, 2u);
    EXPECT_EQ(cert->Issuer.Attributes[0].AttributeType, UINT32(CertAttributeCountryName));
    EXPECT_STREQ(cert->Issuer.Attributes[0].Value, "DE");
    EXPECT_EQ(cert->Issuer.Attributes[1].AttributeType, UINT32(CertAttributeCommonName));
    EXPECT_STREQ(cert->Issuer.Attributes[1].Value, "Test Root");
    ASSERT_EQ(cert->Subject.AttributeCount, 1u);
    EXPECT_STREQ(cert->Subject.Attributes[0].Value, "Test Signer");
    EXPECT_EQ(cert->Subject.Email, nullptr);

    // UTCTime years 00 to 49 mean 2000 to 2049, so 24 becomes 2024 and 34 becomes 2034. The two
    // values are 4,018 days less one second apart: 11 years with the leap days of 2024, 2028 and
    // 2032.
    EXPECT_EQ(cert->NotBefore, 1704067200u); // 2024-01-01 00:00:00
    EXPECT_EQ(cert->NotAfter, 2051222399u);  // 2034-12-31 23:59:59

    // The same arcs the builder encoded, now as UINT32 values. Count is asserted to be 7 before
    // the memcmp, so the 28 bytes compared cover the whole identifier and nothing beyond the arcs
    // that were stored.
    const UINT32 sha256WithRsa[] = OID_SHA256_WITH_RSA;
    ASSERT_EQ(cert->SignatureAlgorithm.Count, 7u);
    ASSERT_EQ(cert->TbsSignatureAlgorithm.Count, 7u);
    EXPECT_EQ(std::memcmp(cert->SignatureAlgorithm.Arcs, sha256WithRsa, sizeof(sha256WithRsa)), 0);
    EXPECT_EQ(std::memcmp(cert->TbsSignatureAlgorithm.Arcs, sha256WithRsa, sizeof(sha256WithRsa)), 0);
    const UINT32 rsaEncryption[] = OID_RSA_ENCRYPTION;
    ASSERT_EQ(cert->PublicKeyAlgorithm.Count, 7u);
    EXPECT_EQ(std::memcmp(cert->PublicKeyAlgorithm.Arcs, rsaEncryption, sizeof(rsaEncryption)), 0);

    // Keys and signatures point into the caller's buffer, after the unused-bits octet.
    ASSERT_EQ(cert->PublicKeyLength, 5u);
    EXPECT_EQ(Bytes(cert->PublicKey, cert->PublicKey + 5), (Bytes{0x30, 0x03, 0x02, 0x01, 0x03}));
    // The signature BIT STRING is the last element of the certificate and holds two octets, so it
    // has to start exactly two bytes before the end of the buffer.
    EXPECT_EQ(cert->Signature, der.data() + der.size() - 2);
    EXPECT_EQ(cert->SignatureLength, 2u);

    Bytes tbs = TestCert{}.Tbs();
    EXPECT_EQ(cert->Certificate, der.data());
    EXPECT_EQ(cert->CertificateLength, der.size());
    // The offset of 3 holds while the certificate's content is 128 to 255 bytes long. If the base
    // certificate grows past that, its length takes two octets after 0x82 and the Tbs part starts
    // at 4.
    EXPECT_EQ(cert->TbsCertificate, der.data() + 3); // after 30 81 xx
    EXPECT_EQ(cert->TbsCertificateLength, tbs.size());

    EXPECT_EQ(cert->ExtensionFlags, CERT_EXT_BASIC_CONSTRAINTS | CERT_EXT_KEY_USAGE);
    // CaFlag keeps the content octet of the BOOLEAN, so TRUE reads as 0xFF and not as 1.
    EXPECT_EQ(cert->CaFlag, 0xFFu);
    // digitalSignature (0), keyCertSign (5), cRLSign (6)
    EXPECT_EQ(cert->KeyUsage, 0x61u);
}

TEST_F(X509ParseTest, ReadsTheVersionAndSerialForms)
{
    struct {
        const char* Name;
        Bytes Version;
        Bytes Serial;
        // The number as encoded, one less than the version's usual name; a missing field reads as
        // 0. In the serials, leading zeros go even if nothing remains, so a lone 0x00 gives length
        // 0, and 0x81 is kept as a plain octet despite its sign bit.
        UINT32 ExpectedVersion;
        Bytes ExpectedSerial;
    } cases[] = {
        {"a serial of one zero octet", Explicit(0, Int({0x02})), Int({0x00}), 2, {}},
        {"leading zero octets dropped", Explicit(0, Int({0x02})), Int({0x00, 0x00, 0x7F}), 2, {0x7F}},
        {"version 1 (no [0] field)", {}, Int({0x81}), 0, {0x81}},
        {"version 2", Explicit(0, Int({0x01})), Int({0x05}), 1, {0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestCert t;
        t.Version = c.Version;
        t.Serial = c.Serial;
        // Extensions are allowed from version 3 on. With the default Trailer the version 2 row
        // would be refused as ExtensionsBeforeVersion3 before its fields could be checked.
        if (c.ExpectedVersion != 2) {
            t.Trailer = {};
        }
        Bytes der = t.Build();
        const ParsedCertificate* cert = Parse(der);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(cert->Version, c.ExpectedVersion);
        EXPECT_EQ(Bytes(cert->SerialNumber, cert->SerialNumber + cert->SerialNumberLength), c.ExpectedSerial);
    }
}

TEST_F(X509ParseTest, KeepsTheListedNameAttributesAndTheEmailAddress)
{
    TestCert t;
    // Eleven RDNs go in and seven attributes come out, in order of appearance. The serial number
    // and the five-arc identifier are dropped, and the two e-mail addresses go to the separate
    // Email field, where the later one replaces the earlier. The BMPString has two octets per
    // character, so 00 41 00 42 becomes "AB".
    t.Subject = Seq({
        Rdn(OID_DOMAIN_COMPONENT, Text(0x16, "example")),
        Rdn(OID_COMMON_NAME, Tlv(0x1E, {0x00, 0x41, 0x00, 0x42})), // BMPString "AB"
        Rdn({2, 5, 4, 7}, Utf8("Town")),
        Rdn({2, 5, 4, 8}, Utf8("State")),
        Rdn({2, 5, 4, 10}, Utf8("Org")),
        Rdn({2, 5, 4, 11}, Utf8("Unit")),
        Rdn(OID_SERIAL_NUMBER_ATTRIBUTE, Text(0x13, "42")),        // not kept
        Rdn(OID_EMAIL, Text(0x16, "first@example.org")),
        Rdn({2, 5, 4, 3, 1}, Utf8("five arcs")),                    // not 2.5.4.3
        Rdn(OID_EMAIL, Text(0x16, "second@example.org")),
        // Only the first attribute of a multi-valued RDN counts.
        Set({Seq({Oid(OID_COUNTRY), Text(0x13, "FR")}), Seq({Oid(OID_COMMON_NAME), Utf8("ignored")})}),
    });
    Bytes der = t.Build();
    const ParsedCertificate* cert = Parse(der);
    ASSERT_NE(cert, nullptr);
    const CertName& name = cert->Subject;
    struct {
        UINT32 Type;
        const char* Value;
    } expected[] = {{1, "example"}, {2, "AB"}, {4, "Town"}, {5, "State"}, {6, "Org"}, {7, "Unit"}, {3, "FR"}};
    // Asserted before the loop so that a shorter result ends the test and the loop does not read
    // attributes that were never filled.
    ASSERT_EQ(name.AttributeCount, std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(name.Attributes[i].AttributeType, expected[i].Type) << i;
        EXPECT_STREQ(name.Attributes[i].Value, expected[i].Value) << i;
    }
    EXPECT_STREQ(name.Email, "second@example.org");

    // Attributes of other types are not counted against the limit of 20.
    t.Subject = NameOf(25, Rdn(OID_SERIAL_NUMBER_ATTRIBUTE, Text(0x13, "7")));
    // This replaces the bytes the first result points into, and the Parse that follows clears the
    // pool, so name and the old cert must not be used from here on.
    der = t.Build();
    cert = Parse(der);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->Subject.AttributeCount, 0u);
    EXPECT_EQ(cert->Subject.Email, nullptr);
}

TEST_F(X509ParseTest, ReadsBasicConstraintsAndKeyUsage)
{
    struct {
        const char* Name;
        Bytes Trailer;
        // Flags records which parts were present, as the values alone cannot tell: a PathLength of
        // 0 without CERT_EXT_PATH_LENGTH means no limit was given, and a keyUsage with no bits
        // sets its flag while KeyUsage stays 0.
        UINT32 Flags;
        UINT32 CaFlag;
        UINT32 PathLength;
        UINT32 KeyUsage;
    } cases[] = {
        {"empty basicConstraints", Extensions({Extension(OID_BASIC_CONSTRAINTS, Seq({}))}), CERT_EXT_BASIC_CONSTRAINTS, 0, 0, 0},
        {"cA and pathLen 3", Extensions({Extension(OID_BASIC_CONSTRAINTS, Seq({Bool(true), Int({0x03})}))}),
         CERT_EXT_BASIC_CONSTRAINTS | CERT_EXT_PATH_LENGTH, 0xFF, 3, 0},
        {"pathLen alone, two octets", Extensions({Extension(OID_BASIC_CONSTRAINTS, Seq({Int({0x01, 0x00})}))}),
         CERT_EXT_BASIC_CONSTRAINTS | CERT_EXT_PATH_LENGTH, 0, 256, 0},
        {"cA FALSE encoded", Extensions({Extension(OID_BASIC_CONSTRAINTS, Seq({Bool(false)}))}), CERT_EXT_BASIC_CONSTRAINTS, 0, 0, 0},
        {"keyUsage decipherOnly (second octet)", Extensions({Extension(OID_KEY_USAGE, Bits({0x00, 0x80}, 7))}),
         CERT_EXT_KEY_USAGE, 0, 0, CERT_KEY_USAGE_DECIPHER_ONLY},
        {"keyUsage keyCertSign", Extensions({Extension(OID_KEY_USAGE, Bits({0x04}, 2))}), CERT_EXT_KEY_USAGE, 0, 0,
         CERT_KEY_USAGE_KEY_CERT_SIGN},
        {"keyUsage with no bits", Extensions({Extension(OID_KEY_USAGE, Bits({}))}), CERT_EXT_KEY_USAGE, 0, 0, 0},
        {"no extensions", Extensions({}), 0, 0, 0, 0},
    };
    // The rows also fix how numbers are read. The pathLen octets 01 00 are big-endian and give
    // 256. decipherOnly is bit 8, the first bit of the second octet, hence 0x80 with seven unused
    // bits. An encoded cA FALSE is accepted, unlike an encoded FALSE in an extension's critical
    // flag.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestCert t;
        t.Trailer = c.Trailer;
        Bytes der = t.Build();
        const ParsedCertificate* cert = Parse(der);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(cert->ExtensionFlags, c.Flags);
        EXPECT_EQ(cert->CaFlag, c.CaFlag);
        EXPECT_EQ(cert->PathLength, c.PathLength);
        EXPECT_EQ(cert->KeyUsage, c.KeyUsage);
    }
}

// Tag 23 is UTCTime and 24 is GeneralizedTime. Results are clamped to 32 bits: times before 1970
// give 0 and times after 2106-02-07 06:28:15 give 0xFFFFFFFF, and both count as valid. The day is
// not checked against its month: 31 February 2024 lands 61 days after 1 January, on 2 March.
// Second 60 carries over into the next minute.
TEST(DerTimeTest, ConvertsUtcAndGeneralizedTimes)
{
    struct {
        UINT32 Tag;
        const char* Text;
        bool Valid;
        UINT32 Seconds;
    } cases[] = {
        {23, "700101000000Z", true, 0},
        {23, "991231235959Z", true, 946684799},     // 1999
        {23, "000101000000Z", true, 946684800},     // 2000
        {23, "491231235959Z", true, 2524607999u},   // 2049
        {23, "500101000000Z", true, 0},             // 1950: before 1970
        {23, "240229120000Z", true, 1709208000},    // a leap day
        {23, "240231000000Z", true, 1709337600},    // 31 February counts as 2 March
        {23, "240630235960Z", true, 1719792000},    // a leap second
        {23, "241301000000Z", false, 0},            // month 13
        {23, "240100000000Z", false, 0},            // day 0
        {23, "240101240000Z", false, 0},            // hour 24
        {23, "240101006000Z", false, 0},            // minute 60
        {23, "24 1 1000000Z", true, 1704067200},    // blanks before a digit
        {23, "24010100000Z", false, 0},             // 12 characters
        {23, "2401010000000", false, 0},            // no Z
        {23, "2401010000000Z", false, 0},           // 14 characters
        {24, "20240101000000Z", true, 1704067200},
        {24, "20240101000000.5Z", true, 1704067200},
        {24, "19500101000000Z", true, 0},
        {24, "20380119031408Z", true, 2147483648u},
        {24, "21060207062815Z", true, 0xFFFFFFFFu}, // the last second 32 bits hold
        {24, "21060207062816Z", true, 0xFFFFFFFFu}, // later times stay there
        {24, "99991231235959Z", true, 0xFFFFFFFFu},
        {24, "2024010100000Z", false, 0},           // 14 characters
        {24, "20240101000000", false, 0},           // no Z
        {24, "20240101000000.5", false, 0},         // long enough, but no Z
        {24, "202401010000000", false, 0},          // 15 characters, the last no Z
        {12, "240101000000Z", false, 0},            // not a time type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // A recognizable filler that no row expects, so a success that stores nothing is caught.
        UINT32 seconds = 0xDEADBEEF;
        std::string text = c.Text;
        // The length is passed explicitly and excludes the terminating NUL, because DER strings
        // have none and the parser has to judge by length alone.
        bool ok = ParseDerTime(reinterpret_cast<const UINT8*>(text.data()), text.size(), c.Tag, &seconds);
        EXPECT_EQ(ok, c.Valid);
        // What is left in seconds after a refusal is not part of the contract tested here, so it
        // is compared for valid times only.
        if (c.Valid) {
            EXPECT_EQ(seconds, c.Seconds);
        }
    }
}

// Certificates too big for the pool or names too long for one allocation are refused.
TEST_F(X509ParseTest, RefusesWhatThePoolCannotHold)
{
    TestCert longName;
    // 32,640 bytes are 255 blocks of 128, the largest run the pool hands out. One more character
    // makes 32,641 bytes, and the allocation fails however empty the pool is.
    longName.Subject = Seq({Rdn(OID_COMMON_NAME, Utf8(std::string(32639, 'n')))}); // 32,640 bytes with its NUL
    EXPECT_NE(Parse(longName.Build()), nullptr);
    longName.Subject = Seq({Rdn(OID_COMMON_NAME, Utf8(std::string(32640, 'n')))});
    Bytes der = longName.Build();
    CertRefusal refusal = CertRefusal::None;
    ResetCertScratchPool(Pool());
    EXPECT_EQ(ParseCertificateWithRefusal(Pool(), der.data(), der.size(), &refusal), nullptr);
    EXPECT_EQ(refusal, CertRefusal::ScratchPoolFull);

    // Issuer and subject of 20 names of 2,000 bytes each: 40 allocations of
    // 16 blocks do not fit in 64 KiB.
    TestCert crowded;
    // Each value takes 2,001 bytes with its NUL, which rounds up to 16 blocks or 2,048 bytes. The
    // issuer's 20 values need 40,960 of the pool's 65,496 bytes, so the subject's 20 cannot fit in
    // what is left. Each name stays within the limit of 20 attributes, so the pool is what refuses
    // it.
    crowded.Issuer = NameOf(20, Rdn(OID_COMMON_NAME, Utf8(std::string(2000, 'i'))));
    crowded.Subject = NameOf(20, Rdn(OID_COMMON_NAME, Utf8(std::string(2000, 's'))));
    der = crowded.Build();
    // The parse before this one failed partway, so the pool is cleared to make this refusal depend
    // on the crowded certificate alone.
    ResetCertScratchPool(Pool());
    EXPECT_EQ(ParseCertificateWithRefusal(Pool(), der.data(), der.size(), &refusal), nullptr);
    EXPECT_EQ(refusal, CertRefusal::ScratchPoolFull);
}

// Uses the base certificate, which parses when a pool is given, so the null pool is the only
// possible cause of the refusal. The parser has to report failure here and not fall back on other
// memory.
TEST(X509NoPoolTest, NothingParsesWithoutThePool)
{
    Bytes der = TestCert{}.Build();
    EXPECT_EQ(ParseCertificate(nullptr, der.data(), der.size()), nullptr);
}

} // namespace
