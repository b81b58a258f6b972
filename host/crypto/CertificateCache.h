// Certificates the signature service has decoded, kept by the SHA-256 of
// their DER encoding. Decoding an X.509 certificate is most of what a
// SignedData check costs on OpenSSL 3 (its public key goes through the
// provider decoders), and a board checks the same few KEK and signer
// certificates on every authenticated write.
#pragma once

#include <openssl/x509.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace host {

class CertificateCache {
public:
    // The certificate whose whole DER encoding is [der, der + size), decoded
    // on first sight; null when those bytes are not one certificate. The
    // caller owns one reference to it (X509_free), so that it outlives the
    // cache starting again.
    X509* Find(const uint8_t* der, size_t size);
    size_t Size() const { return certificates_.size(); }
    uint64_t Decodes() const { return decodes_; }

    // Past this many certificates the cache starts again, so that a caller
    // handing in ever new certificates cannot make it grow without bound.
    static constexpr size_t Capacity = 256;

private:
    struct Free {
        void operator()(X509* certificate) const { X509_free(certificate); }
    };
    std::map<std::array<uint8_t, 32>, std::unique_ptr<X509, Free>> certificates_;
    uint64_t decodes_ = 0;
};

} // namespace host
