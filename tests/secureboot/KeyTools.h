// Keys, certificates and signed payloads made at test time with the standard
// OS tools: openssl for keys, certificates and CMS signatures, and efitools'
// cert-to-efi-sig-list and sign-efi-sig-list for Secure Boot payloads, as a
// platform owner makes them. Everything lives in a temporary directory that
// goes away with the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Guid.h"

namespace sbtest {

using Bytes = std::vector<uint8_t>;

// "2024-05-06 07:08:09" as sign-efi-sig-list takes it, and the EFI_TIME bytes.
struct Stamp {
    int Year, Month, Day, Hour, Minute, Second;
    std::string Text() const;
    Bytes EfiTime() const;
};

class KeyTools {
public:
    KeyTools();
    ~KeyTools();
    KeyTools(const KeyTools&) = delete;
    KeyTools& operator=(const KeyTools&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }

    // A self-signed CA certificate "CN=<name>" with an RSA key of bits.
    void MakeKey(const std::string& name, int bits = 2048);
    // A certificate for name issued by issuer (which must exist).
    void MakeIssuedKey(const std::string& name, const std::string& issuer, int bits = 2048);
    Bytes CertificateDer(const std::string& name) const;
    // SHA-256 fingerprint as `openssl x509 -fingerprint -sha256` prints it.
    Bytes Fingerprint(const std::string& name) const;

    // The RSA modulus of name's key as `openssl x509 -modulus` prints it, as bytes.
    Bytes Modulus(const std::string& name) const;
    // One EFI_CERT_RSA2048_GUID list holding name's modulus (efitools makes
    // X.509 lists only): 28-byte header, owner GUID bytes, 256-byte key.
    Bytes Rsa2048List(const std::string& name, uint8_t owner = 0x11) const;

    // cert-to-efi-sig-list: one X.509 list holding name's certificate.
    Bytes SignatureList(const std::string& name, const std::string& owner = "11111111-2222-3333-4444-555555555555");
    // sign-efi-sig-list: the .auth payload for variable var (PK, KEK, db, ...)
    // with the given list bytes, signed by signer (empty: unsigned header
    // and an empty signature are not what this tool makes; see
    // UnsignedPayload).
    Bytes SignedPayload(const std::string& var, const Bytes& esl, const std::string& signer, const Stamp& stamp,
                        bool append = false);

    // The form efi-updatevar -e writes in Setup mode: a time stamp, a
    // WIN_CERTIFICATE_UEFI_GUID of dwLength 24 (no signature), the data.
    static Bytes UnsignedPayload(const Stamp& stamp, const Bytes& data);

    // A time-based payload for any variable, signed with `openssl cms`:
    // the UEFI bundle (name, vendor GUID, attributes, time stamp, data) as
    // the signed content, detached. withAttributes adds the CMS signed
    // attributes (messageDigest among them); bare strips the ContentInfo
    // around the SignedData as the OS tools store it. streamed has openssl
    // stream the signature: a BER ContentInfo of indefinite lengths (bare is
    // then ignored).
    Bytes CmsPayload(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, const Stamp& stamp,
                     const Bytes& data, const std::string& signer, const std::string& digest = "sha256",
                     bool withAttributes = true, bool bare = true, bool streamed = false);

private:
    std::filesystem::path Path(const std::string& file) const { return dir_ / file; }
    void Run(const std::string& command) const;
    // The bytes an openssl command prints in hex after "=" (stride 2 for
    // "ABCD", 3 for "AB:CD"), its output going to file.
    Bytes HexAnswer(const std::string& command, const std::string& file, size_t stride) const;
    std::filesystem::path dir_;
    int counter_ = 0;
};

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
inline Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The SignedData inside a DER ContentInfo (its [0] content).
Bytes StripContentInfo(const Bytes& contentInfo);

} // namespace sbtest
