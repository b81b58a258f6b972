/*
 * Makes RSA keys with self-signed certificates and builds signature lists and signed variable
 * payloads from them as byte vectors. MakeSigningKey comes first, as its result feeds both the
 * list and the signing. SignTimeBasedPayload signs the bytes SignedBundle lays out, but sends only
 * the time, the signature and the data; the name, GUID and attributes must be known to whoever
 * verifies it.
 */
#include "host/crypto/PayloadSigner.h"

#include <openssl/cms.h>

#include <stdexcept>
#include <utility>

namespace host {

namespace {

constexpr uint8_t kX509Type[16] = {0xA1, 0x59, 0xC0, 0xA5, 0xE4, 0x94, 0xA7, 0x4A,
                                   0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72};
constexpr uint8_t kPkcs7Type[16] = {0x9D, 0xD2, 0xAF, 0x4A, 0xDF, 0x68, 0xEE, 0x49,
                                    0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7};

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

// Takes the OpenSSL pointers and leaves null in the source, so each object is freed once; the free
// functions accept null.
SigningKey::SigningKey(SigningKey&& other) noexcept
    : Key(std::exchange(other.Key, nullptr)), Certificate(std::exchange(other.Certificate, nullptr)),
      Der(std::move(other.Der))
{
}

SigningKey::~SigningKey()
{
    X509_free(Certificate);
    EVP_PKEY_free(Key);
}

SigningKey MakeSigningKey(const std::string& commonName, int bits)
{
    SigningKey k;
    k.Key = EVP_RSA_gen(unsigned(bits));
    k.Certificate = X509_new();
    // On a throw, the destructor of k frees whichever of the two was made.
    if (k.Key == nullptr || k.Certificate == nullptr)
        throw std::runtime_error("key generation failed");
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(k.Certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(k.Certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(k.Certificate), 0);
    // 3650 days, or 315,360,000 seconds from now.
    X509_gmtime_adj(X509_getm_notAfter(k.Certificate), 3600L * 24 * 3650);
    X509_NAME* name = X509_get_subject_name(k.Certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // Issuer equal to subject, with the key's own signature, makes it self-signed. Signing comes
    // last because the signature covers the fields set before it.
    X509_set_issuer_name(k.Certificate, name);
    X509_set_pubkey(k.Certificate, k.Key);
    X509_sign(k.Certificate, k.Key, EVP_sha256());
    int length = i2d_X509(k.Certificate, nullptr);
    k.Der.resize(size_t(length));
    // i2d_X509 moves the pointer it is given past the output, so it gets a spare one. The earlier
    // call with null only measured the length.
    unsigned char* p = k.Der.data();
    i2d_X509(k.Certificate, &p);
    return k;
}

std::vector<uint8_t> X509SignatureList(const SigningKey& key, uint8_t ownerByte)
{
    std::vector<uint8_t> list(kX509Type, kX509Type + 16);
    // The list header is 28 bytes: a 16-byte type and three 32-bit sizes. Each entry is a 16-byte
    // owner and the certificate, so an 800-byte certificate gives a list size of 844 and an entry
    // size of 816.
    Put32(list, uint32_t(28 + 16 + key.Der.size()));
    Put32(list, 0);
    Put32(list, uint32_t(16 + key.Der.size()));
    list.insert(list.end(), 16, ownerByte);
    list.insert(list.end(), key.Der.begin(), key.Der.end());
    return list;
}

std::vector<uint8_t> SignedBundle(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes,
                                  const uint8_t* time, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> b;
    for (char16_t c : name) {
        // Low byte first, so 'A' becomes 41 00.
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
    }
    const uint8_t* g = reinterpret_cast<const uint8_t*>(&guid);
    b.insert(b.end(), g, g + 16);
    Put32(b, attributes);
    b.insert(b.end(), time, time + 16);
    b.insert(b.end(), data, data + size);
    return b;
}

std::vector<uint8_t> SignTimeBasedPayload(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes,
                                          const uint8_t* time, const uint8_t* data, size_t size,
                                          const SigningKey& key)
{
    std::vector<uint8_t> bundle = SignedBundle(name, guid, attributes, time, data, size);
    BIO* in = BIO_new_mem_buf(bundle.data(), int(bundle.size()));
    // CMS_BINARY keeps OpenSSL from translating line endings, which would change the signed bytes.
    // CMS_DETACHED leaves the bundle out of the result.
    CMS_ContentInfo* cms = CMS_sign(key.Certificate, key.Key, nullptr, in, CMS_BINARY | CMS_DETACHED);
    BIO_free(in);
    std::vector<uint8_t> der;
    if (cms != nullptr) {
        int length = i2d_CMS_ContentInfo(cms, nullptr);
        der.resize(size_t(length));
        unsigned char* p = der.data();
        i2d_CMS_ContentInfo(cms, &p);
        CMS_ContentInfo_free(cms);
    }
    std::vector<uint8_t> payload(time, time + 16);
    // The length covers itself, revision, type and GUID (4 + 2 + 2 + 16 = 24) and the signature,
    // but not the time or the data. A 1000-byte signature gives 1024, so the data starts at offset
    // 1040.
    Put32(payload, uint32_t(24 + der.size()));
    payload.push_back(0x00); // wRevision 0x0200
    payload.push_back(0x02);
    payload.push_back(0xF1); // WIN_CERT_TYPE_EFI_GUID
    payload.push_back(0x0E);
    payload.insert(payload.end(), kPkcs7Type, kPkcs7Type + 16);
    payload.insert(payload.end(), der.begin(), der.end());
    payload.insert(payload.end(), data, data + size);
    return payload;
}

} // namespace host
