/*
 * Implements the signature protocol's three calls on OpenSSL: a raw RSA-2048 check, a check of
 * detached SignedData and a hash over several buffers. Static entry functions turn the protocol
 * pointer back into the service object and forward to its methods. A SignedData check parses the
 * message, finds its first signer, verifies the signature against a digest the caller supplies,
 * and then chains the signer to a given certificate or extracts something from it. Results are
 * returned as pointers into the shared result_ buffer, so a later check can overwrite them.
 */
#include "host/crypto/SignatureService.h"

#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <ctime>
#include <memory>

namespace host {

namespace {

// The EFI_CERT_RSA2048_GUID key type of counter-based descriptors.
constexpr EFI_GUID kRsa2048KeyGuid = {0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}};
// 2048 bits are 256 bytes, the size of both the modulus and the signature.
constexpr size_t kRsa2048Size = 256;
// The key item carries the modulus alone, so the exponent has to be fixed here.
constexpr unsigned long kRsaPublicExponent = 65537;

// The free function is part of the type, so the deleter holds no state and each OpenSSL type below
// gets its own matching release call.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// Gives the template a function with one argument. It drops one reference per certificate as well
// as the stack itself, so whatever is pushed on such a stack must bring a reference of its own.
void FreeCertStack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }

using Cms = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using Cert = Owned<X509, X509_free>;
using CertStack = Owned<STACK_OF(X509), FreeCertStack>;
using PkeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using Store = Owned<X509_STORE, X509_STORE_free>;
using StoreCtx = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using Bignum = Owned<BIGNUM, BN_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;

// Adds CPU time of the calling thread to the service's account.
class CpuMeter {
public:
    // Each service method creates its meter before its OpenSSL objects. Locals are destroyed in
    // reverse order, so the time spent freeing those objects is still counted, on every return
    // path.
    explicit CpuMeter(double& account) : account_(account) { start_ = Now(); }
    ~CpuMeter() { account_ += Now() - start_; }

private:
    static double Now()
    {
        // The clock is that of the calling thread, so time spent waiting or in other threads does
        // not count, and a meter has to end on the thread it started on.
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
    double& account_;
    double start_;
};

// Lengths below 0x80 take one byte. Longer ones take a count byte, 0x80 plus the number of length
// bytes, and then the length with its highest byte first. For 300 (0x12C) the loop collects 0x2C,
// 0x01 and the output is 0x82, 0x01, 0x2C.
void AppendDerLength(std::vector<uint8_t>& out, size_t length)
{
    if (length < 0x80) {
        out.push_back(uint8_t(length));
        return;
    }
    uint8_t bytes[sizeof(size_t)];
    size_t count = 0;
    for (size_t v = length; v != 0; v >>= 8) {
        bytes[count++] = uint8_t(v);
    }
    out.push_back(uint8_t(0x80 | count));
    while (count != 0) {
        out.push_back(bytes[--count]);
    }
}

// The DER of the OID id-signedData (1.2.840.113549.1.7.2).
constexpr uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

// ContentInfo { id-signedData, [0] EXPLICIT SignedData } around a bare SignedData.
std::vector<uint8_t> WrapSignedData(const uint8_t* bare, size_t size)
{
    // The inner header is built first because its own size counts towards the outer length. For a
    // 256-byte SignedData it is A0 82 01 00, four bytes; with the 11-byte OID the inner length is
    // 11 + 4 + 256 = 271, so the result starts 30 82 01 0F.
    std::vector<uint8_t> explicitTag = {0xA0};
    AppendDerLength(explicitTag, size);
    size_t inner = sizeof(kSignedDataOid) + explicitTag.size() + size;
    std::vector<uint8_t> out = {0x30};
    AppendDerLength(out, inner);
    out.insert(out.end(), kSignedDataOid, kSignedDataOid + sizeof(kSignedDataOid));
    out.insert(out.end(), explicitTag.begin(), explicitTag.end());
    out.insert(out.end(), bare, bare + size);
    return out;
}

// The decoder stops after one element and leaves p there. Requiring p to be at the end rejects
// input with bytes after the message.
Cms DecodeWhole(const uint8_t* bytes, size_t size)
{
    const unsigned char* p = bytes;
    Cms cms(d2i_CMS_ContentInfo(nullptr, &p, long(size)));
    if (cms == nullptr || p != bytes + size) {
        return nullptr;
    }
    return cms;
}

// One definite-length element as ASN1_get_object reads it.
struct DerItem {
    // The pointers refer to the caller's buffer, so an item must not outlive it. Start includes
    // the tag and length bytes, which is what lets an element be copied unchanged.
    const uint8_t* Start;
    const uint8_t* Content;
    const uint8_t* End;
    int Tag;
    int Class;
};

bool ReadItem(const uint8_t* at, const uint8_t* end, DerItem& item)
{
    const unsigned char* p = at;
    long length = 0;
    int tag = 0;
    int cls = 0;
    // The return value has bit 0x80 set on an error, including a length that runs past end. The
    // value constructed plus 1 marks an indefinite length, for which length would not give the
    // element's end. An empty range is an error too, so callers need no check of their own before
    // reading.
    const int flags = ASN1_get_object(&p, &length, &tag, &cls, long(end - at));
    if ((flags & 0x80) != 0 || flags == (V_ASN1_CONSTRUCTED | 1)) {
        return false; // malformed, too long, or of indefinite length
    }
    item = {at, p, p + length, tag, cls};
    return true;
}

bool IsUniversal(const DerItem& item, int tag) { return item.Class == V_ASN1_UNIVERSAL && item.Tag == tag; }
bool IsContext(const DerItem& item, int tag) { return item.Class == V_ASN1_CONTEXT_SPECIFIC && item.Tag == tag; }

// A DER SignedData taken apart without decoding its certificates: the
// message without its certificates field (in a ContentInfo, for
// d2i_CMS_ContentInfo) and the DER of each certificate it carries. False for
// anything else (BER, other certificate choices), which takes the whole
// decode instead.
struct SignedDataParts {
    // Message is a rebuilt copy, but the certificate pointers refer to the input bytes, which must
    // stay in place until they have been looked up.
    std::vector<uint8_t> Message;
    std::vector<std::pair<const uint8_t*, size_t>> Certificates;
};

// Accepts both forms: when the first inner element is an OID it must be id-signedData and the
// SignedData is unwrapped from the [0] element, otherwise the outer sequence is taken to be the
// SignedData itself. Each level must end exactly where its parent ends. On false, parts may be
// partly filled and must not be used.
bool SplitCertificates(const uint8_t* bytes, size_t size, SignedDataParts& parts)
{
    const uint8_t* end = bytes + size;
    DerItem outer{}, first{};
    if (!ReadItem(bytes, end, outer) || outer.End != end || !IsUniversal(outer, V_ASN1_SEQUENCE) ||
        !ReadItem(outer.Content, end, first)) {
        return false;
    }
    DerItem signedData = outer;
    if (IsUniversal(first, V_ASN1_OBJECT)) {
        DerItem content{};
        if (size_t(first.End - first.Start) != sizeof(kSignedDataOid) ||
            std::memcmp(first.Start, kSignedDataOid, sizeof(kSignedDataOid)) != 0 ||
            !ReadItem(first.End, end, content) || content.End != end || !IsContext(content, 0) ||
            !ReadItem(content.Content, content.End, signedData) || signedData.End != content.End ||
            !IsUniversal(signedData, V_ASN1_SEQUENCE)) {
            return false;
        }
    }
    // version, digestAlgorithms, encapContentInfo, [0] certificates, [1] crls, signerInfos
    std::vector<uint8_t> fields;
    // Counts every field, so the certificates are accepted only as the fourth one, after version,
    // digestAlgorithms and encapContentInfo. A message without that field passes through with an
    // empty certificate list.
    size_t index = 0;
    for (const uint8_t* p = signedData.Content; p < signedData.End; ++index) {
        DerItem field{};
        if (!ReadItem(p, signedData.End, field)) {
            return false;
        }
        p = field.End;
        if (!IsContext(field, 0)) {
            fields.insert(fields.end(), field.Start, field.End);
            continue;
        }
        if (index != 3) {
            return false;
        }
        for (const uint8_t* c = field.Content; c < field.End;) {
            DerItem certificate{};
            if (!ReadItem(c, field.End, certificate) || !IsUniversal(certificate, V_ASN1_SEQUENCE)) {
                return false;
            }
            // The whole element is kept, header included, because the cache hashes and decodes the
            // complete DER encoding.
            parts.Certificates.emplace_back(certificate.Start, size_t(certificate.End - certificate.Start));
            c = certificate.End;
        }
    }
    // Leaving the certificates out changes the length of the sequence, so its header is made anew.
    // The signature is not affected: it covers the content or the signed attributes, not the
    // certificates field.
    std::vector<uint8_t> bare = {0x30};
    AppendDerLength(bare, fields.size());
    bare.insert(bare.end(), fields.begin(), fields.end());
    parts.Message = WrapSignedData(bare.data(), bare.size());
    return true;
}

// A SignedData and the certificates it carries.
struct ParsedSignedData {
    Cms Message;
    CertStack Carried;
};

// The SignedData in either form, its certificates from the cache; null
// Message when it is neither form or not signed data, or a certificate it
// carries does not decode.
ParsedSignedData ParseSignedData(const uint8_t* bytes, size_t size, CertificateCache& cache)
{
    ParsedSignedData parsed;
    if (bytes == nullptr || size == 0 || size > (1u << 24)) {
        return parsed;
    }
    SignedDataParts parts;
    if (SplitCertificates(bytes, size, parts)) {
        parsed.Message = DecodeWhole(parts.Message.data(), parts.Message.size());
        parsed.Carried.reset(sk_X509_new_null());
        for (const auto& [der, length] : parts.Certificates) {
            // The reference returned here passes to the stack once the push succeeds. If the push
            // fails it is still ours and is freed; X509_free accepts the null of a failed lookup.
            // Resetting Message makes the whole parse fail, so one undecodable certificate rejects
            // the SignedData.
            X509* certificate = cache.Find(der, length);
            if (certificate == nullptr || parsed.Carried == nullptr ||
                sk_X509_push(parsed.Carried.get(), certificate) <= 0) {
                X509_free(certificate);
                parsed.Message.reset();
                break;
            }
        }
    } else {
        // The input is tried as a ContentInfo first and wrapped as a bare SignedData only when
        // that fails.
        parsed.Message = DecodeWhole(bytes, size);
        if (parsed.Message == nullptr) {
            std::vector<uint8_t> wrapped = WrapSignedData(bytes, size);
            parsed.Message = DecodeWhole(wrapped.data(), wrapped.size());
        }
        if (parsed.Message != nullptr) {
            parsed.Carried.reset(CMS_get1_certs(parsed.Message.get()));
            // OpenSSL may return null for a message without certificates. An empty stack keeps
            // that case apart from the failure tested below, since the signer may still be the
            // caller's candidate.
            if (parsed.Carried == nullptr) {
                parsed.Carried.reset(sk_X509_new_null());
            }
        }
    }
    // Both branches end here, so a null Message is the single sign of failure that callers have to
    // test.
    if (parsed.Message == nullptr || parsed.Carried == nullptr ||
        OBJ_obj2nid(CMS_get0_type(parsed.Message.get())) != NID_pkcs7_signed) {
        parsed.Message.reset();
    }
    return parsed;
}

// The SignedData's first signer, with its certificate found among those the
// SignedData carries (or the extra candidate).
struct Signer {
    ParsedSignedData Parsed;
    // Points into Parsed.Message and is valid only while that message lives.
    CMS_SignerInfo* Info = nullptr;
    X509* Certificate = nullptr; // owned by Parsed.Carried or by the candidate
    const EVP_MD* Digest = nullptr;
};

// Further signers are ignored. A failed parse and a message with no signer both give null.
CMS_SignerInfo* FirstSignerInfo(const ParsedSignedData& parsed)
{
    STACK_OF(CMS_SignerInfo)* infos = parsed.Message != nullptr ? CMS_get0_SignerInfos(parsed.Message.get()) : nullptr;
    return infos != nullptr && sk_CMS_SignerInfo_num(infos) >= 1 ? sk_CMS_SignerInfo_value(infos, 0) : nullptr;
}

// The match compares the signer identifier (issuer and serial number, or subject key identifier)
// with the certificate and proves nothing about the key; SignatureVerifies must follow. Carried
// certificates are tried first, so the candidate is used only when none of them matches.
bool FindSigner(const uint8_t* signedData, size_t size, X509* candidate, CertificateCache& cache, Signer& s)
{
    s.Parsed = ParseSignedData(signedData, size, cache);
    s.Info = FirstSignerInfo(s.Parsed);
    if (s.Info == nullptr) {
        return false;
    }
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(s.Info, nullptr, nullptr, &digestAlgorithm, nullptr);
    if (digestAlgorithm == nullptr) {
        return false;
    }
    // Null for an algorithm OpenSSL does not know. The signer is still found, and
    // SignatureVerifies then refuses it.
    s.Digest = EVP_get_digestbyobj(digestAlgorithm->algorithm);
    STACK_OF(X509)* carried = s.Parsed.Carried.get();
    for (int i = 0; i < sk_X509_num(carried); ++i) {
        X509* cert = sk_X509_value(carried, i);
        if (CMS_SignerInfo_cert_cmp(s.Info, cert) == 0) {
            s.Certificate = cert;
            return true;
        }
    }
    if (candidate != nullptr && CMS_SignerInfo_cert_cmp(s.Info, candidate) == 0) {
        s.Certificate = candidate;
        return true;
    }
    return false;
}

// The signer's signature over the digest of the detached content.
bool SignatureVerifies(Signer& s, const uint8_t* digest, size_t digestSize)
{
    // The content itself is never seen here, only its digest, which must have the size of the
    // signer's algorithm: 32 bytes for SHA-256, 48 for SHA-384.
    if (s.Digest == nullptr || digest == nullptr || digestSize != size_t(EVP_MD_get_size(s.Digest))) {
        return false;
    }
    // The count is -1 when the signer has no signed attributes at all, which selects the direct
    // check at the end.
    if (CMS_signed_get_attr_count(s.Info) >= 0) {
        // Signed attributes: the content's digest is the messageDigest
        // attribute, and the signature covers the attributes.
        int index = CMS_signed_get_attr_by_NID(s.Info, NID_pkcs9_messageDigest, -1);
        // The second search starts after the first hit, so a repeated messageDigest attribute is
        // refused and it is clear which value counts.
        if (index < 0 || CMS_signed_get_attr_by_NID(s.Info, NID_pkcs9_messageDigest, index) >= 0) {
            return false;
        }
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(s.Info, index);
        if (X509_ATTRIBUTE_count(attribute) != 1) {
            return false;
        }
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        if (value == nullptr || value->type != V_ASN1_OCTET_STRING) {
            return false;
        }
        const ASN1_OCTET_STRING* md = value->value.octet_string;
        if (size_t(ASN1_STRING_length(md)) != digestSize ||
            std::memcmp(ASN1_STRING_get0_data(md), digest, digestSize) != 0) {
            return false;
        }
        // The verify call takes the public key from the certificate set here. It checks the
        // signature over the attributes only; the comparison above is what ties those attributes
        // to the content.
        CMS_SignerInfo_set1_signer_cert(s.Info, s.Certificate);
        return CMS_SignerInfo_verify(s.Info) == 1;
    }
    // No attributes: the signature is made over the content's digest itself.
    ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(s.Info);
    EVP_PKEY* key = X509_get0_pubkey(s.Certificate);
    if (signature == nullptr || key == nullptr) {
        return false;
    }
    // The digest is passed as it is and not hashed again. Naming the algorithm makes OpenSSL
    // expect it in the signature's encoding.
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    return ctx != nullptr && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), s.Digest) == 1 &&
           EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(signature), size_t(ASN1_STRING_length(signature)), digest,
                           digestSize) == 1;
}

// The signer certificate chains to Anchor through the carried certificates;
// the DER of the chain's top (the anchor) goes to Top.
bool ChainsTo(Signer& s, X509* anchor, std::vector<uint8_t>* top)
{
    // Only the anchor goes into the store. The carried certificates are handed over separately and
    // can serve as links, but a chain cannot end at one of them unless it is the anchor.
    Store store(X509_STORE_new());
    StoreCtx ctx(X509_STORE_CTX_new());
    if (store == nullptr || ctx == nullptr || X509_STORE_add_cert(store.get(), anchor) != 1 ||
        X509_STORE_CTX_init(ctx.get(), store.get(), s.Certificate, s.Parsed.Carried.get()) != 1) {
        return false;
    }
    // The partial-chain flag lets the anchor end the chain even if it is not self-signed,
    // including when it is the signer's own certificate. The other flag leaves validity dates out
    // of the decision, so an expired certificate still verifies.
    X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
    if (X509_verify_cert(ctx.get()) != 1) {
        return false;
    }
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    // The chain runs from the signer upwards: with one intermediate it has three entries and the
    // anchor is at index 2.
    X509* root = sk_X509_value(chain, sk_X509_num(chain) - 1);
    if (X509_cmp(root, anchor) != 0) {
        return false;
    }
    if (top != nullptr) {
        // The first call only measures. The second advances its pointer while writing, hence the
        // copy p.
        int length = i2d_X509(root, nullptr);
        if (length <= 0) {
            return false;
        }
        top->resize(size_t(length));
        unsigned char* p = top->data();
        i2d_X509(root, &p);
    }
    return true;
}

// Null stands for both a missing and an unsupported algorithm; ComputeHash reports either as
// EFI_UNSUPPORTED.
const EVP_MD* DigestFor(const EFI_GUID* algorithm)
{
    if (algorithm == nullptr) {
        return nullptr;
    }
    if (CompareGuid(algorithm, &EFI_HASH_ALGORITHM_SHA256_GUID)) {
        return EVP_sha256();
    }
    if (CompareGuid(algorithm, &EFI_HASH_ALGORITHM_SHA384_GUID)) {
        return EVP_sha384();
    }
    if (CompareGuid(algorithm, &EFI_HASH_ALGORITHM_SHA512_GUID)) {
        return EVP_sha512();
    }
    return nullptr;
}

Pkey RsaPublicKey(const uint8_t* modulus, size_t size)
{
    // The modulus is read as a big-endian number.
    Bignum n(BN_bin2bn(modulus, int(size), nullptr));
    Bignum e(BN_new());
    if (n == nullptr || e == nullptr || BN_set_word(e.get(), kRsaPublicExponent) != 1) {
        return nullptr;
    }
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    if (builder == nullptr) {
        return nullptr;
    }
    OSSL_PARAM* params = nullptr;
    if (OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e.get()) == 1) {
        params = OSSL_PARAM_BLD_to_param(builder);
    }
    // The parameter array has its own copy of the numbers, so the builder can go before the key is
    // made. Both are freed by hand on every path from here, and key stays null if a step failed,
    // which gives the caller an empty Pkey.
    OSSL_PARAM_BLD_free(builder);
    EVP_PKEY* key = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1) {
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params);
    }
    OSSL_PARAM_free(params);
    return Pkey(key);
}

SignatureService& From(const SIGNATURE_SERVICE_PROTOCOL* This)
{
    return ProtocolBinding<SIGNATURE_SERVICE_PROTOCOL, SignatureService>::From(This);
}

EFI_STATUS EFIAPI RsaVerifyEntry(const SIGNATURE_SERVICE_PROTOCOL* This, const SIGNATURE_ITEM* KeyInfo,
                                 const SIGNATURE_ITEM* HashInfo, const UINT8* Signature, UINTN SignatureSize,
                                 UINT32 Flags)
{
    return From(This).RsaVerify(KeyInfo, HashInfo, Signature, SignatureSize, Flags);
}

EFI_STATUS EFIAPI SignedDataCheckEntry(const SIGNATURE_SERVICE_PROTOCOL* This, const UINT8* SignedData,
                                       UINTN SignedDataSize, const UINT8* TrustedCert, UINTN TrustedCertSize,
                                       UINT8** Data, UINTN* DataSize, UINT8 Operation, UINT32 Flags)
{
    return From(This).SignedDataCheck(SignedData, SignedDataSize, TrustedCert, TrustedCertSize, Data, DataSize,
                                      Operation, Flags);
}

EFI_STATUS EFIAPI ComputeHashEntry(const SIGNATURE_SERVICE_PROTOCOL* This, const EFI_GUID* Algorithm, UINTN Count,
                                   const UINT8* const* Addresses, const UINTN* Lengths, UINT8* Digest)
{
    return From(This).ComputeHash(Algorithm, Count, Addresses, Lengths, Digest);
}

} // namespace

// The entries are placed by position and must keep the order of the protocol's members.
SignatureService::SignatureService() : binding_{{RsaVerifyEntry, SignedDataCheckEntry, ComputeHashEntry}, this} {}

EFI_STATUS SignatureService::Install(HostPlatform& platform)
{
    EFI_HANDLE handle = nullptr;
    return platform.InstallSmmProtocol(&handle, SIGNATURE_SERVICE_PROTOCOL_GUID, Protocol());
}

EFI_STATUS SignatureService::RsaVerify(const SIGNATURE_ITEM* KeyInfo, const SIGNATURE_ITEM* HashInfo,
                                       const UINT8* Signature, UINTN SignatureSize, UINT32 /*Flags*/)
{
    ++calls_;
    CpuMeter meter(cpuSeconds_);
    if (KeyInfo == nullptr || HashInfo == nullptr || Signature == nullptr || KeyInfo->Bytes == nullptr ||
        HashInfo->Bytes == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // One combination is supported: an RSA-2048 key, a SHA-256 digest of 32 bytes and a 256-byte
    // signature. The sizes are checked before the bytes are used.
    if (!CompareGuid(&KeyInfo->Algorithm, &kRsa2048KeyGuid) || KeyInfo->Size != kRsa2048Size ||
        !CompareGuid(&HashInfo->Algorithm, &EFI_HASH_ALGORITHM_SHA256_GUID) || HashInfo->Size != 32 ||
        SignatureSize != kRsa2048Size) {
        return EFI_UNSUPPORTED;
    }
    Pkey key = RsaPublicKey(KeyInfo->Bytes, KeyInfo->Size);
    PkeyCtx ctx(key != nullptr ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
              EVP_PKEY_verify(ctx.get(), Signature, SignatureSize, HashInfo->Bytes, HashInfo->Size) == 1;
    // A failure to build the key or context is reported like a wrong signature, so success means
    // that every step passed.
    return ok ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

EFI_STATUS SignatureService::SignedDataCheck(const UINT8* SignedData, UINTN SignedDataSize, const UINT8* TrustedCert,
                                             UINTN TrustedCertSize, UINT8** Data, UINTN* DataSize, UINT8 Operation,
                                             UINT32 /*Flags*/)
{
    ++calls_;
    ++signedDataChecks_;
    CpuMeter meter(cpuSeconds_);
    if (Data == nullptr || DataSize == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // Data and DataSize work in both directions: they bring in the content's digest and take out
    // the result. The digest is used before result_ changes, so it may point at an earlier result.
    const UINT8* digest = *Data;
    size_t digestSize = *DataSize;
    Cert trusted;
    if (Operation == SIGNED_DATA_VERIFY_WITH_CERT || Operation == SIGNED_DATA_VERIFY_ROOT_CERT) {
        // This is a reference of our own. Parsing the message below adds its certificates to the
        // same cache, which may empty itself on the way, and the certificate must survive that.
        trusted.reset(certificates_.Find(TrustedCert, TrustedCertSize));
        if (trusted == nullptr) {
            return EFI_SECURITY_VIOLATION;
        }
    } else if (Operation != SIGNED_DATA_DIGEST_ALGORITHM && Operation != SIGNED_DATA_SIGNER_FINGERPRINT &&
               Operation != SIGNED_DATA_SIGNER_RSA_KEY) {
        return EFI_UNSUPPORTED;
    }

    Signer signer;
    if (Operation == SIGNED_DATA_DIGEST_ALGORITHM) {
        // Only the SignedData's digest algorithm is asked for; no signer
        // certificate is needed for that.
        ParsedSignedData parsed = ParseSignedData(SignedData, SignedDataSize, certificates_);
        CMS_SignerInfo* info = FirstSignerInfo(parsed);
        if (info == nullptr) {
            return EFI_SECURITY_VIOLATION;
        }
        X509_ALGOR* algorithm = nullptr;
        CMS_SignerInfo_get0_algs(info, nullptr, nullptr, &algorithm, nullptr);
        int nid = algorithm != nullptr ? OBJ_obj2nid(algorithm->algorithm) : NID_undef;
        // An algorithm outside these three still returns success, with code 0. No signature is
        // checked for this operation and the incoming digest is not read, so a caller can ask for
        // the algorithm before it hashes anything.
        uint8_t code = nid == NID_sha256 ? SIGNED_DATA_ALGORITHM_SHA256
                       : nid == NID_sha384 ? SIGNED_DATA_ALGORITHM_SHA384
                       : nid == NID_sha512 ? SIGNED_DATA_ALGORITHM_SHA512
                                           : 0;
        result_.assign(1, code);
    } else {
        // The signature is verified before any operation looks at the signer. For the fingerprint
        // and RSA key operations there is no candidate, so the message must carry the signer's
        // certificate.
        if (!FindSigner(SignedData, SignedDataSize, trusted.get(), certificates_, signer) ||
            !SignatureVerifies(signer, digest, digestSize)) {
            return EFI_SECURITY_VIOLATION;
        }
        switch (Operation) {
        case SIGNED_DATA_VERIFY_WITH_CERT:
            if (!ChainsTo(signer, trusted.get(), nullptr)) {
                return EFI_SECURITY_VIOLATION;
            }
            result_.clear();
            break;
        case SIGNED_DATA_VERIFY_ROOT_CERT:
            if (!ChainsTo(signer, trusted.get(), &result_)) {
                return EFI_SECURITY_VIOLATION;
            }
            break;
        // No chain is checked for this operation or the next; the result identifies whoever made
        // the signature. The buffer starts at the largest digest size and is cut to the length
        // written.
        case SIGNED_DATA_SIGNER_FINGERPRINT: {
            unsigned int length = 0;
            result_.assign(EVP_MAX_MD_SIZE, 0);
            if (X509_digest(signer.Certificate, EVP_sha256(), result_.data(), &length) != 1 ||
                length != SIGNER_FINGERPRINT_SIZE) {
                return EFI_SECURITY_VIOLATION;
            }
            result_.resize(length);
            break;
        }
        default: { // SIGNED_DATA_SIGNER_RSA_KEY
            EVP_PKEY* key = X509_get0_pubkey(signer.Certificate);
            BIGNUM* n = nullptr;
            if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA ||
                EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
                return EFI_SECURITY_VIOLATION;
            }
            // OpenSSL allocated the number because n was null, so it is owned here. The result is
            // big-endian without leading zeros, 256 bytes for a 2048-bit key.
            Bignum modulus(n);
            result_.resize(size_t(BN_num_bytes(modulus.get())));
            BN_bn2bin(modulus.get(), result_.data());
            break;
        }
        }
    }
    // Checking against a given certificate has only a yes or no answer, so the caller's digest
    // pointer and size are left as they were.
    if (Operation != SIGNED_DATA_VERIFY_WITH_CERT) {
        *Data = result_.data();
        *DataSize = result_.size();
    }
    return EFI_SUCCESS;
}

EFI_STATUS SignatureService::ComputeHash(const EFI_GUID* Algorithm, UINTN Count, const UINT8* const* Addresses,
                                         const UINTN* Lengths, UINT8* Digest)
{
    ++calls_;
    CpuMeter meter(cpuSeconds_);
    const EVP_MD* md = DigestFor(Algorithm);
    if (md == nullptr) {
        return EFI_UNSUPPORTED;
    }
    if (Digest == nullptr || (Count != 0 && (Addresses == nullptr || Lengths == nullptr))) {
        return EFI_INVALID_PARAMETER;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return EFI_DEVICE_ERROR;
    }
    // The buffers are hashed as one run of bytes: lengths 3, 0 and 2 give the digest of five
    // bytes. An empty buffer may have a null address, and a Count of 0 gives the digest of empty
    // input.
    for (UINTN i = 0; i < Count; ++i) {
        if (Lengths[i] != 0 && (Addresses[i] == nullptr || EVP_DigestUpdate(ctx.get(), Addresses[i], Lengths[i]) != 1)) {
            return EFI_INVALID_PARAMETER;
        }
    }
    return EVP_DigestFinal_ex(ctx.get(), Digest, nullptr) == 1 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

} // namespace host
