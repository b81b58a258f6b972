/*
 * Looks a certificate up by the SHA-256 of its bytes and decodes it only on a miss, handing out an
 * extra reference each time.
 */
#include "host/crypto/CertificateCache.h"

#include <openssl/evp.h>

namespace host {

X509* CertificateCache::Find(const uint8_t* der, size_t size)
{
    if (der == nullptr || size == 0 || size > (1u << 24)) {
        return nullptr;
    }
    std::array<uint8_t, 32> key{};
    if (EVP_Digest(der, size, key.data(), nullptr, EVP_sha256(), nullptr) != 1) {
        return nullptr;
    }
    if (auto found = certificates_.find(key); found != certificates_.end()) {
        X509_up_ref(found->second.get());
        return found->second.get();
    }
    ++decodes_;
    const unsigned char* p = der;
    std::unique_ptr<X509, Free> certificate(d2i_X509(nullptr, &p, long(size)));
    // The decoder moves p past what it consumed, so trailing bytes are refused.
    if (certificate == nullptr || p != der + size) {
        return nullptr;
    }
    if (certificates_.size() >= Capacity) {
        certificates_.clear();
    }
    // One reference goes to the caller, the other to the map.
    X509_up_ref(certificate.get());
    return certificates_.emplace(key, std::move(certificate)).first->second.get();
}

} // namespace host
