// Keys and time-based authenticated payloads made in-process with OpenSSL,
// for the fuzzer and the benchmark, which need many signed writes without
// running the OS tools for each. (The tests use openssl and efitools.)
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Guid.h"

namespace host {

struct SigningKey {
    SigningKey() = default;
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    SigningKey(SigningKey&&) noexcept;
    ~SigningKey();

    EVP_PKEY* Key = nullptr;
    X509* Certificate = nullptr;
    std::vector<uint8_t> Der; // the certificate
};

// An RSA key of bits with a self-signed certificate "CN=<commonName>".
SigningKey MakeSigningKey(const std::string& commonName, int bits = 2048);

// One EFI_CERT_X509_GUID signature list holding the key's certificate.
std::vector<uint8_t> X509SignatureList(const SigningKey& key, uint8_t ownerByte = 0x42);

// What a time-based write's signer signs: the name's UCS-2 code units
// without the terminator, the vendor GUID, the attributes (little-endian
// u32), the 16-byte EFI_TIME and the data.
std::vector<uint8_t> SignedBundle(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes,
                                  const uint8_t* time, const uint8_t* data, size_t size);

// An EFI_VARIABLE_AUTHENTICATION_2 payload (time stamp, detached CMS
// SignedData in its ContentInfo form) followed by the data, signed by key
// over the bundle with the given attributes.
std::vector<uint8_t> SignTimeBasedPayload(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes,
                                          const uint8_t* time, const uint8_t* data, size_t size,
                                          const SigningKey& key);

} // namespace host
