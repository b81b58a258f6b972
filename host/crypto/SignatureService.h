// The board's SMM signature service, built on OpenSSL 3: RSA-2048
// verification, PKCS#7 SignedData checks and SHA-2 hashing behind the
// SIGNATURE_SERVICE_PROTOCOL table the variable driver calls.
//
// SignedData is taken in both DER forms signers write: the ContentInfo
// ({pkcs7-signedData, [0] SignedData}) and the bare SignedData that the OS
// tools put into an EFI_VARIABLE_AUTHENTICATION_2. The content is detached;
// the caller passes its digest. A signer with authenticated attributes is
// checked against their messageDigest and its signature over them; one
// without is checked by its signature over the digest itself. Signers may be
// RSA of any size OpenSSL accepts (1024-4096 are tested) with SHA-256/384/512.
// Only the first SignerInfo counts.
//
// The signer fingerprint of operation 9 is the SHA-256 of the signer
// certificate's whole DER encoding, the value `openssl x509 -fingerprint
// -sha256` prints: the same for every signature made with that certificate,
// different for any other certificate (another key or another subject).
//
// Certificates are decoded once: the trusted certificates and those a
// SignedData carries are kept by the digest of their DER (CertificateCache),
// and a DER SignedData is decoded without its certificates field, whose
// certificates come from that cache.
//
// Chaining (operations 1 and 8) takes TrustedCert as the only trust anchor,
// with the certificates carried in the SignedData as intermediates; the
// anchor need not be self-signed and validity dates are not checked (the
// firmware has no trusted clock).
#pragma once

#include <cstdint>
#include <vector>

#include "host/crypto/CertificateCache.h"
#include "host/platform/HostPlatform.h"
#include "host/platform/ProtocolBinding.h"
#include "platform/SignatureService.h"

namespace host {

class SignatureService {
public:
    SignatureService();
    SignatureService(const SignatureService&) = delete;
    SignatureService& operator=(const SignatureService&) = delete;

    SIGNATURE_SERVICE_PROTOCOL* Protocol() { return &binding_.Table; }
    // Installs the protocol into the platform's SMM protocol database on a
    // new handle (the point at which its driver would be dispatched).
    EFI_STATUS Install(HostPlatform& platform);

    // Calls of all operations and of SignedDataCheck alone, and CPU time
    // spent in them, for benchmarks.
    uint64_t Calls() const { return calls_; }
    uint64_t SignedDataChecks() const { return signedDataChecks_; }
    double CpuSeconds() const { return cpuSeconds_; }
    const CertificateCache& Certificates() const { return certificates_; }

    EFI_STATUS RsaVerify(const SIGNATURE_ITEM* KeyInfo, const SIGNATURE_ITEM* HashInfo, const UINT8* Signature,
                         UINTN SignatureSize, UINT32 Flags);
    EFI_STATUS SignedDataCheck(const UINT8* SignedData, UINTN SignedDataSize, const UINT8* TrustedCert,
                               UINTN TrustedCertSize, UINT8** Data, UINTN* DataSize, UINT8 Operation, UINT32 Flags);
    EFI_STATUS ComputeHash(const EFI_GUID* Algorithm, UINTN Count, const UINT8* const* Addresses,
                           const UINTN* Lengths, UINT8* Digest);

private:
    ProtocolBinding<SIGNATURE_SERVICE_PROTOCOL, SignatureService> binding_;
    std::vector<uint8_t> result_; // what the last SignedDataCheck handed back
    CertificateCache certificates_;
    uint64_t calls_ = 0;
    uint64_t signedDataChecks_ = 0;
    double cpuSeconds_ = 0;
};

} // namespace host
