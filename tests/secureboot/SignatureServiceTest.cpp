// The board's signature service against what openssl produces: CMS
// SignedData in both DER forms, with and without signed attributes, RSA
// signers of 1024 to 4096 bits and SHA-256/384/512, chaining to a trusted
// certificate, and the values the call sites compare.
#include <gtest/gtest.h>

#include "host/crypto/SignatureService.h"
#include "tests/secureboot/KeyTools.h"

namespace sbtest {
namespace {

// Generates keys and signatures with openssl at run time and drives the signature service through
// its protocol table, comparing each answer with openssl's own. Sign builds an authenticated
// variable payload, cuts the SignedData out of it and recomputes the digest of the signed bytes;
// Check passes both to SignedDataCheck with an operation code. The tests use 1 to verify, 6 for
// the digest algorithm, 8 for the certificate the chain ends at, 9 for the signer's fingerprint
// and 11 for its RSA modulus. The tools exchange files in the directory of Keys, so the openssl
// program must be on the path.
constexpr EFI_GUID kRsa2048 = {0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}};
constexpr EFI_GUID kSha256 = {0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}};
constexpr EFI_GUID kSha384 = {0xEFA96432, 0xDE33, 0x4DD2, {0xAE, 0xE6, 0x32, 0x8C, 0x33, 0xDF, 0x77, 0x7A}};
constexpr EFI_GUID kSha512 = {0xCAA4381E, 0x750C, 0x4770, {0xB8, 0x70, 0x7A, 0x23, 0xB4, 0xE4, 0x21, 0x30}};
// Goes into the payload and again into the bundle that Sign hashes. The time is part of what is
// signed, so both must use the same stamp or the digests differ.
constexpr Stamp kStamp = {2025, 6, 7, 8, 9, 10};

class SignatureServiceTest : public ::testing::Test {
protected:
    // The SignedData of a payload and the digest of what it signed,
    // computed by `openssl dgst` over the bundle file.
    struct Signed {
        Bytes SignedData;
        Bytes Digest;
    };
    // The payload is an EFI_TIME of 16 bytes, a certificate header of 24 bytes, the CMS data and
    // then the variable's data. The variable's name, GUID, attributes and data used here must
    // match the bundle rebuilt below byte for byte.
    Signed Sign(const std::string& signer, const std::string& digest, bool attributes, bool bare)
    {
        const Bytes data = {0xDE, 0xAD, 0xBE, 0xEF};
        Bytes payload = Keys.CmsPayload(u"Var", EFI_GUID{}, 0x27, kStamp, data, signer, digest, attributes, bare);
        // The little-endian certificate length at offset 16, read from its three low bytes, which
        // is enough for anything under 16 MiB.
        uint32_t length = uint32_t(payload[16]) | uint32_t(payload[17]) << 8 | uint32_t(payload[18]) << 16;
        Signed s;
        // The length counts from offset 16 and includes the 24-byte header, so the CMS data runs
        // from 16 + 24 = 40 to 16 + length. With a length of 1024 that is bytes 40 to 1039.
        s.SignedData.assign(payload.begin() + 40, payload.begin() + 16 + length);
        // The signed bundle as the tool got it: name, GUID, attributes, time, data.
        Bytes bundle = {'V', 0, 'a', 0, 'r', 0};
        // The all-zero GUID given to CmsPayload. The name before it is UTF-16 without a
        // terminator, as the signed form requires.
        bundle.resize(bundle.size() + 16, 0);
        bundle.insert(bundle.end(), {0x27, 0, 0, 0});
        Bytes time = kStamp.EfiTime();
        bundle.insert(bundle.end(), time.begin(), time.end());
        bundle.insert(bundle.end(), data.begin(), data.end());
        s.Digest = OpenSslDigest(digest, bundle);
        return s;
    }
    // Each call overwrites in.bin and out.bin, so the result is read back before returning.
    Bytes OpenSslDigest(const std::string& digest, const Bytes& data)
    {
        WriteFile(Keys.Dir() / "in.bin", data);
        std::string cmd = "cd '" + Keys.Dir().string() + "' && openssl dgst -" + digest +
                          " -binary -out out.bin in.bin";
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return ReadFile(Keys.Dir() / "out.bin");
    }
    // The digest is taken by value because the service receives the addresses of data and size and
    // may change them. An operation that yields a value leaves it there, and it is copied out
    // before the local digest goes away. On an error result keeps its old contents.
    EFI_STATUS Check(const Bytes& signedData, const Bytes* trusted, Bytes digest, UINT8 operation, Bytes* result)
    {
        UINT8* data = digest.data();
        UINTN size = digest.size();
        SIGNATURE_SERVICE_PROTOCOL* p = Service.Protocol();
        EFI_STATUS status =
            p->SignedDataCheck(p, signedData.data(), signedData.size(), trusted ? trusted->data() : nullptr,
                               trusted ? trusted->size() : 0, &data, &size, operation, 2);
        if (result != nullptr && !EFI_ERROR(status))
            *result = Bytes(data, data + size);
        return status;
    }

    KeyTools Keys;
    host::SignatureService Service;
};

TEST_F(SignatureServiceTest, SignersOfEveryKeySizeAndDigestVerifyInBothForms)
{
    // AlgorithmCode is what operation 6 should report for Digest: 1, 2 and 3 for SHA-256, SHA-384
    // and SHA-512.
    struct Case {
        int Bits;
        const char* Digest;
        UINT8 AlgorithmCode;
        bool Attributes;
        bool Bare;
    };
    // The rows cover all four pairings of signed attributes and outer form, and each digest
    // appears with two key sizes.
    const Case cases[] = {
        {1024, "sha256", 1, true, true},  {2048, "sha256", 1, false, true}, {2048, "sha384", 2, true, false},
        {3072, "sha512", 3, false, false}, {4096, "sha512", 3, true, true},  {1024, "sha384", 2, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Bits) + " " + c.Digest + (c.Attributes ? " attrs" : " noattr") +
                     (c.Bare ? " bare" : " contentinfo"));
        // Names run from S1 to S6, since 1024 and 2048 bits each occur twice and the size alone
        // would not be unique.
        std::string name = "S" + std::to_string(++n);
        Keys.MakeKey(name, c.Bits);
        const Bytes cert = Keys.CertificateDer(name);
        Signed s = Sign(name, c.Digest, c.Attributes, c.Bare);

        Bytes algorithm;
        // No digest and no trusted certificate are given: the algorithm is read from the
        // SignedData itself. A caller can thus learn which hash to compute before it verifies.
        ASSERT_EQ(Check(s.SignedData, nullptr, {}, 6, &algorithm), EFI_SUCCESS);
        EXPECT_EQ(algorithm, Bytes{c.AlgorithmCode});

        EXPECT_EQ(Check(s.SignedData, &cert, s.Digest, 1, nullptr), EFI_SUCCESS);
        Bytes root;
        // The signer's own certificate is the trusted one here, so the chain ends where it starts
        // and operation 8 returns that certificate.
        ASSERT_EQ(Check(s.SignedData, &cert, s.Digest, 8, &root), EFI_SUCCESS);
        EXPECT_EQ(root, cert);
        Bytes fingerprint;
        // Operation 9 needs no trusted certificate, but it still checks the signature, as the
        // wrong digest below shows.
        ASSERT_EQ(Check(s.SignedData, nullptr, s.Digest, 9, &fingerprint), EFI_SUCCESS);
        EXPECT_EQ(fingerprint, Keys.Fingerprint(name));

        // One flipped bit keeps the length right, so only the value can cause the refusal.
        Bytes wrong = s.Digest;
        wrong[0] ^= 0x80;
        EXPECT_EQ(Check(s.SignedData, &cert, wrong, 1, nullptr), EFI_SECURITY_VIOLATION);
        EXPECT_EQ(Check(s.SignedData, nullptr, wrong, 9, nullptr), EFI_SECURITY_VIOLATION);
        // One byte short, 31 instead of 32 for SHA-256: a matching prefix must not pass as a
        // match.
        Bytes shortDigest(s.Digest.begin(), s.Digest.end() - 1);
        EXPECT_EQ(Check(s.SignedData, &cert, shortDigest, 1, nullptr), EFI_SECURITY_VIOLATION);
    }
}

TEST_F(SignatureServiceTest, ChainsOnlyToTheTrustedCertificate)
{
    // Leaf is issued by Root, while Stranger has no tie to either. One signature by Leaf is then
    // checked against each of the three certificates.
    Keys.MakeKey("Root");
    Keys.MakeIssuedKey("Leaf", "Root");
    Keys.MakeKey("Stranger");
    const Bytes root = Keys.CertificateDer("Root");
    const Bytes leaf = Keys.CertificateDer("Leaf");
    const Bytes stranger = Keys.CertificateDer("Stranger");
    Signed s = Sign("Leaf", "sha256", true, true);

    EXPECT_EQ(Check(s.SignedData, &root, s.Digest, 1, nullptr), EFI_SUCCESS) << "issued by the trusted root";
    EXPECT_EQ(Check(s.SignedData, &leaf, s.Digest, 1, nullptr), EFI_SUCCESS) << "the signer itself";
    EXPECT_EQ(Check(s.SignedData, &stranger, s.Digest, 1, nullptr), EFI_SECURITY_VIOLATION);
    Bytes top;
    ASSERT_EQ(Check(s.SignedData, &root, s.Digest, 8, &top), EFI_SUCCESS);
    EXPECT_EQ(top, root);
    EXPECT_EQ(Check(s.SignedData, &stranger, s.Digest, 8, &top), EFI_SECURITY_VIOLATION);
    // Without its last byte the DER holds less than its outer length claims, so it cannot be
    // parsed as a certificate.
    const Bytes notACertificate(root.begin(), root.end() - 1);
    EXPECT_EQ(Check(s.SignedData, &notACertificate, s.Digest, 1, nullptr), EFI_SECURITY_VIOLATION);

    // The fingerprint names the signer, not the payload.
    Signed again = Sign("Leaf", "sha512", false, false);
    // a and b come from the same signer with different digests, attributes and outer forms; c
    // comes from another signer over the same data.
    Bytes a, b, c;
    ASSERT_EQ(Check(s.SignedData, nullptr, s.Digest, 9, &a), EFI_SUCCESS);
    ASSERT_EQ(Check(again.SignedData, nullptr, again.Digest, 9, &b), EFI_SUCCESS);
    Signed other = Sign("Stranger", "sha256", true, true);
    ASSERT_EQ(Check(other.SignedData, nullptr, other.Digest, 9, &c), EFI_SUCCESS);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a.size(), 32u);
}

TEST_F(SignatureServiceTest, RsaKeyOfTheSignerAndRsaVerifyAgreeWithOpenSsl)
{
    Keys.MakeKey("Rsa");
    std::string dir = "cd '" + Keys.Dir().string() + "' && ";
    // The modulus as openssl prints it ("Modulus=ABCD..."), and a PKCS#1
    // signature over a message made by openssl.
    ASSERT_EQ(std::system((dir + "openssl x509 -in Rsa.crt -noout -modulus > mod.txt").c_str()), 0);
    Bytes text = ReadFile(Keys.Dir() / "mod.txt");
    // Skips the 8 characters of "Modulus=" and drops the final newline.
    std::string hex(text.begin() + 8, text.end() - 1);
    Bytes modulus;
    // Two hex digits make one byte, most significant first, so "AB" becomes 0xAB and 2048 bits
    // give the 256 bytes asserted below.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        modulus.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    ASSERT_EQ(modulus.size(), 256u);

    Signed s = Sign("Rsa", "sha256", true, true);
    Bytes key;
    ASSERT_EQ(Check(s.SignedData, nullptr, s.Digest, 11, &key), EFI_SUCCESS);
    EXPECT_EQ(key, modulus);

    WriteFile(Keys.Dir() / "msg.bin", {1, 2, 3, 4, 5});
    ASSERT_EQ(std::system((dir + "openssl dgst -sha256 -sign Rsa.key -out msg.sig msg.bin").c_str()), 0);
    Bytes signature = ReadFile(Keys.Dir() / "msg.sig");
    Bytes digest = OpenSslDigest("sha256", {1, 2, 3, 4, 5});
    // RsaVerify takes the bare modulus and the finished digest, each tagged with a GUID for its
    // kind and its size in bytes.
    SIGNATURE_ITEM keyInfo = {kRsa2048, 256, modulus.data()};
    SIGNATURE_ITEM hashInfo = {kSha256, 32, digest.data()};
    SIGNATURE_SERVICE_PROTOCOL* p = Service.Protocol();
    EXPECT_EQ(p->RsaVerify(p, &keyInfo, &hashInfo, signature.data(), signature.size(), 1), EFI_SUCCESS);
    // A single changed bit with the size still right must make verification fail.
    signature[100] ^= 1;
    EXPECT_EQ(p->RsaVerify(p, &keyInfo, &hashInfo, signature.data(), signature.size(), 1), EFI_SECURITY_VIOLATION);
}

TEST_F(SignatureServiceTest, ComputeHashOverRangesMatchesOpenSsl)
{
    const Bytes a = {'a', 'b', 'c'};
    const Bytes b = {'d', 'e'};
    // "abc" and "de" are passed as two ranges and must hash like the single string "abcde", so the
    // ranges are joined in order with nothing between them.
    const UINT8* ranges[] = {a.data(), b.data()};
    const UINTN lengths[] = {a.size(), b.size()};
    struct Case {
        const EFI_GUID* Guid;
        const char* Name;
        size_t Size;
    };
    for (const Case& c : {Case{&kSha256, "sha256", 32}, Case{&kSha384, "sha384", 48}, Case{&kSha512, "sha512", 64}}) {
        SCOPED_TRACE(c.Name);
        Bytes digest(c.Size);
        SIGNATURE_SERVICE_PROTOCOL* p = Service.Protocol();
        ASSERT_EQ(p->ComputeHash(p, c.Guid, 2, ranges, lengths, digest.data()), EFI_SUCCESS);
        EXPECT_EQ(digest, OpenSslDigest(c.Name, {'a', 'b', 'c', 'd', 'e'}));
    }
    // Room for the largest digest, so the refusal below is due to the GUID, which names a key type
    // and not a hash.
    Bytes digest(64);
    SIGNATURE_SERVICE_PROTOCOL* p = Service.Protocol();
    EXPECT_EQ(p->ComputeHash(p, &kRsa2048, 2, ranges, lengths, digest.data()), EFI_UNSUPPORTED);
}

TEST_F(SignatureServiceTest, MalformedSignedDataIsRefused)
{
    Keys.MakeKey("M");
    Signed s = Sign("M", "sha256", true, true);
    const Bytes cert = Keys.CertificateDer("M");
    // In order: nothing at all, the last byte missing, only the first 20 bytes, one byte too many,
    // and well-formed DER of the wrong kind. Trailing data is refused just like missing data.
    const Bytes cases[] = {
        {},
        Bytes(s.SignedData.begin(), s.SignedData.end() - 1),
        Bytes(s.SignedData.begin(), s.SignedData.begin() + 20),
        Concat(s.SignedData, {0x00}),
        cert, // a certificate is no SignedData
    };
    for (const Bytes& bad : cases) {
        // Every operation used above must refuse, including those that only read a value out.
        for (UINT8 op : {UINT8(1), UINT8(6), UINT8(8), UINT8(9), UINT8(11)}) {
            SCOPED_TRACE(int(op));
            EXPECT_EQ(Check(bad, &cert, s.Digest, op, nullptr), EFI_SECURITY_VIOLATION);
        }
    }
    // The SignedData is intact here, so the different status comes from the unknown operation
    // code.
    EXPECT_EQ(Check(s.SignedData, nullptr, s.Digest, 7, nullptr), EFI_UNSUPPORTED);
}

} // namespace
} // namespace sbtest
