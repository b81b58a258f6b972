// What the authenticated-variable layer keeps for one driver instance: the
// signature service with its digest buffers, the Secure Boot state and the
// certificate parser's SMRAM pool.
#pragma once

#include "platform/SignatureService.h"
#include "varstore/auth/SecureBootState.h"

inline constexpr UINTN VARIABLE_DIGEST_BUFFER_SIZE = 64; // up to SHA-512

struct AuthContext {
    const SIGNATURE_SERVICE_PROTOCOL* SignatureService; // null until located
    UINT8 VariableDigest[VARIABLE_DIGEST_BUFFER_SIZE];   // digest of the write being checked
    UINT8 KeyDigest[32];                                 // SHA-256 of a counter-based public key
    SecureBootState SecureBoot;                          // Secure Boot mode, vendor keys, pre-boot phase
    VOID* CertScratchPool; // CERT_SCRATCH_POOL_SIZE bytes of SMRAM for the certificate parser
};
