// The digest algorithm of a time-based write, read by the driver from the
// SignedData's DER so that the signature service checks each write once:
// openssl's SignedData in every form it writes, the bytes the reader must
// refuse, and the service calls a KEK-signed db append costs on the board.
#include "tests/secureboot/SecureBootRig.h"

#include "varstore/auth/SignedDataDigest.h"

namespace sbtest {
namespace {

constexpr Stamp kT1 = {2024, 1, 1, 10, 0, 0};
constexpr Stamp kT2 = {2024, 1, 2, 10, 0, 0};
constexpr Stamp kT3 = {2024, 1, 3, 10, 0, 0};
constexpr Stamp kT4 = {2024, 1, 4, 10, 0, 0};

// The SignedData of a payload (after the 40 bytes of time stamp and
// WIN_CERTIFICATE_UEFI_GUID header).
Bytes SignedDataOf(const Bytes& payload)
{
    const uint32_t length = uint32_t(payload[16]) | uint32_t(payload[17]) << 8 | uint32_t(payload[18]) << 16;
    return Bytes(payload.begin() + 40, payload.begin() + 16 + length);
}

class SignerDigestTest : public SecureBootRig {
protected:
    Bytes SignedData(const std::string& digest, bool attributes, bool bare, bool streamed = false)
    {
        return SignedDataOf(
            Keys.CmsPayload(u"Var", kVendor, kAuthAttributes, kT1, {1, 2, 3}, "Signer", digest, attributes, bare, streamed));
    }
    static UINT8 Read(const Bytes& b) { return SignedDataDigestAlgorithm(b.data(), b.size()); }
};

TEST_F(SignerDigestTest, TheFirstSignersDigestAlgorithmIsReadFromDerOnly)
{
    Keys.MakeKey("Signer");
    struct Case {
        const char* Digest;
        bool Attributes;
        bool Bare;
        UINT8 Expected; // 1 SHA-256, 2 SHA-384, 3 SHA-512
    };
    const Case cases[] = {
        {"sha256", true, true, 1},   {"sha256", false, false, 1}, {"sha384", true, false, 2},
        {"sha384", false, true, 2},  {"sha512", true, true, 3},   {"sha512", false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Digest) + (c.Attributes ? " attrs" : " noattr") + (c.Bare ? " bare" : " contentinfo"));
        EXPECT_EQ(Read(SignedData(c.Digest, c.Attributes, c.Bare)), c.Expected);
    }

    const Bytes good = SignedData("sha256", true, true);
    const Bytes contentInfo = SignedData("sha256", true, false);
    Bytes otherType = contentInfo; // id-data (1.2.840.113549.1.7.1) in place of id-signedData
    ASSERT_EQ(otherType[otherType[1] == 0x82 ? 14 : 13], 0x02);
    otherType[otherType[1] == 0x82 ? 14 : 13] = 0x01;
    const struct {
        const char* What;
        Bytes SignedData;
    } refused[] = {
        {"nothing", {}},
        {"cut by one byte", Bytes(good.begin(), good.end() - 1)},
        {"a byte behind it", Concat(good, {0x00})},
        {"cut inside the certificates", Bytes(good.begin(), good.begin() + 200)},
        {"a ContentInfo of another type", otherType},
        {"a certificate", Keys.CertificateDer("Signer")},
        {"a SHA-1 signer", SignedData("sha1", true, true)},
        {"indefinite lengths (BER)", SignedData("sha256", true, false, true)},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.What);
        EXPECT_EQ(Read(r.SignedData), 0);
    }
}

TEST_F(SignerDigestTest, AKekSignedDbAppendIsOneSignedDataCheckAndCertificatesAreDecodedOnce)
{
    PowerOn();
    for (const char* name : {"PK", "KEK", "db", "db2", "db3", "Signer"})
        Keys.MakeKey(name);
    ASSERT_EQ(Set(u"KEK", kGlobal, kAuthAttributes, KeyTools::UnsignedPayload(kT1, Keys.SignatureList("KEK"))),
              EFI_SUCCESS);
    ASSERT_EQ(Set(u"PK", kGlobal, kAuthAttributes, Keys.SignedPayload("PK", Keys.SignatureList("PK"), "PK", kT1)),
              EFI_SUCCESS);
    const host::SignatureService& service = Board().Signatures();

    const Bytes first = Keys.SignedPayload("db", Keys.SignatureList("db"), "KEK", kT2, true);
    uint64_t checks = service.SignedDataChecks();
    ASSERT_EQ(Set(u"db", kImageSecurity, kAppendAttributes, first), EFI_SUCCESS);
    EXPECT_EQ(service.SignedDataChecks() - checks, 1u);

    // The KEK certificate, enrolled and carried in the SignedData, is decoded
    // once; a second append by the same key decodes nothing.
    const uint64_t decodes = service.Certificates().Decodes();
    checks = service.SignedDataChecks();
    const Bytes second = Keys.SignedPayload("db", Keys.SignatureList("db2"), "KEK", kT3, true);
    ASSERT_EQ(Set(u"db", kImageSecurity, kAppendAttributes, second), EFI_SUCCESS);
    EXPECT_EQ(service.SignedDataChecks() - checks, 1u);
    EXPECT_EQ(service.Certificates().Decodes(), decodes);

    // A SignedData the driver cannot read as DER still goes through, the
    // service naming its digest algorithm: two checks.
    const Bytes list = Keys.SignatureList("db3");
    const Bytes streamed =
        Keys.CmsPayload(u"db", kImageSecurity, kAppendAttributes, kT4, list, "KEK", "sha256", true, false, true);
    checks = service.SignedDataChecks();
    EXPECT_EQ(Set(u"db", kImageSecurity, kAppendAttributes, streamed), EFI_SUCCESS);
    EXPECT_EQ(service.SignedDataChecks() - checks, 2u);
    EXPECT_EQ(Data(u"db", kImageSecurity), Concat(Concat(Keys.SignatureList("db"), Keys.SignatureList("db2")), list));
}

} // namespace
} // namespace sbtest
