// Every certificate of the system's CA bundle parses, and the fields the
// parser reads agree with OpenSSL's reading of the same certificate.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/store/CertPoolRig.h"
#include "varstore/auth/X509Certificate.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Null stands for both a file that does not open and one without a readable PEM certificate; the
// caller asserts on it. Only the first certificate in a file is read.
X509Ptr ReadPem(const fs::path& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "r"), std::fclose);
    if (!f) {
        return nullptr;
    }
    return X509Ptr(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
}

Bytes ToDer(X509* cert)
{
    // The first call, with no buffer, only returns the encoded length; the second writes into der
    // and moves p to the end, so p must be a copy of der.data().
    int n = i2d_X509(cert, nullptr);
    Bytes der(n > 0 ? size_t(n) : 0);
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    return der;
}

// The serial's content octets as DER encodes them, leading zero octets dropped.
Bytes ExpectedSerial(X509* cert)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    int n = i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(serial), nullptr);
    Bytes der(static_cast<size_t>(n));
    unsigned char* p = der.data();
    i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(serial), &p);
    long length = 0;
    int tag = 0;
    int cls = 0;
    const unsigned char* content = der.data();
    // Steps content past the identifier and length octets: for 02 02 00 8F it leaves content at 00
    // and length 2, and the loop below then drops the 00, leaving 8F. A serial of zero ends up
    // empty, as the parser reports it.
    ASN1_get_object(&content, &length, &tag, &cls, n);
    Bytes out(content, content + length);
    while (!out.empty() && out.front() == 0) {
        out.erase(out.begin());
    }
    return out;
}

// Seconds since 1970 as the parser keeps them: 0 before 1970, at most 2^32 - 1.
uint32_t ExpectedSeconds(const ASN1_TIME* time)
{
    struct tm tm {};
    EXPECT_EQ(ASN1_TIME_to_tm(time, &tm), 1);
    // The year is tested first because a negative timegm result would turn into a large value in
    // the cast to uint32_t.
    if (tm.tm_year + 1900 < 1970) {
        return 0;
    }
    // timegm reads tm as UTC whatever the local time zone. The limit is applied in 64 bits;
    // narrowing first would turn 2^32 into 0.
    return uint32_t(std::min<int64_t>(timegm(&tm), 0xFFFFFFFF));
}

// Bit n of the result is ASN.1 bit n, counted from the top of the first octet: 0x86 sets bits 0, 5
// and 6 and gives 0x61. present tells a missing extension from one with no bits set, since both
// return 0.
uint32_t ExpectedKeyUsage(X509* cert, bool* present)
{
    auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, nullptr, nullptr));
    *present = usage != nullptr;
    uint32_t bits = 0;
    if (usage != nullptr) {
        for (int n = 0; n < 32; ++n) {
            if (ASN1_BIT_STRING_get_bit(usage, n)) {
                bits |= 1u << n;
            }
        }
        ASN1_BIT_STRING_free(usage);
    }
    return bits;
}

std::vector<fs::path> BundleCertificates()
{
    std::vector<fs::path> paths;
    const fs::path dir = "/etc/ssl/certs";
    if (!fs::is_directory(dir)) {
        return paths;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".pem") {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(CaBundleTest, EveryCertificateParsesAndAgreesWithOpenSsl)
{
    std::vector<fs::path> paths = BundleCertificates();
    if (paths.empty()) {
        GTEST_SKIP() << "no CA bundle in /etc/ssl/certs (Debian package ca-certificates)";
    }
    CertPoolRig rig;
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.filename().string());
        X509Ptr x509 = ReadPem(path);
        ASSERT_TRUE(x509) << "OpenSSL cannot read it";
        Bytes der = ToDer(x509.get());

        ResetCertScratchPool(rig.Block());
        const ParsedCertificate* cert = ParseCertificate(rig.Block(), der.data(), der.size());
        ASSERT_NE(cert, nullptr);

        EXPECT_EQ(long(cert->Version), X509_get_version(x509.get()));
        EXPECT_EQ(Bytes(cert->SerialNumber, cert->SerialNumber + cert->SerialNumberLength),
                  ExpectedSerial(x509.get()));
        EXPECT_EQ(cert->NotBefore, ExpectedSeconds(X509_get0_notBefore(x509.get())));
        EXPECT_EQ(cert->NotAfter, ExpectedSeconds(X509_get0_notAfter(x509.get())));
        EXPECT_EQ(cert->CertificateLength, der.size());

        bool hasKeyUsage = false;
        uint32_t keyUsage = ExpectedKeyUsage(x509.get(), &hasKeyUsage);
        EXPECT_EQ((cert->ExtensionFlags & CERT_EXT_KEY_USAGE) != 0, hasKeyUsage);
        EXPECT_EQ(cert->KeyUsage, keyUsage);

        auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
            X509_get_ext_d2i(x509.get(), NID_basic_constraints, nullptr, nullptr));
        EXPECT_EQ((cert->ExtensionFlags & CERT_EXT_BASIC_CONSTRAINTS) != 0, constraints != nullptr);
        if (constraints != nullptr) {
            EXPECT_EQ(cert->CaFlag, constraints->ca ? 0xFFu : 0u);
            EXPECT_EQ((cert->ExtensionFlags & CERT_EXT_PATH_LENGTH) != 0, constraints->pathlen != nullptr);
            if (constraints->pathlen != nullptr) {
                EXPECT_EQ(long(cert->PathLength), ASN1_INTEGER_get(constraints->pathlen));
            }
            BASIC_CONSTRAINTS_free(constraints);
        }

        const ASN1_BIT_STRING* signature = nullptr;
        X509_get0_signature(&signature, nullptr, x509.get());
        EXPECT_EQ(cert->SignatureLength, uint64_t(ASN1_STRING_length(signature)));
        ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x509.get());
        EXPECT_EQ(cert->PublicKeyLength, uint64_t(ASN1_STRING_length(key)));
    }
}

} // namespace
