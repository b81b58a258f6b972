// The digest algorithm of a detached PKCS#7 SignedData's first signer, read
// from its DER without the signature service, so that a time-based write
// costs the service one SignedData check rather than two parses.
#pragma once

#include "platform/BaseTypes.h"

// The SIGNED_DATA_ALGORITHM_* code of the first SignerInfo's digestAlgorithm
// (SHA-256, SHA-384 or SHA-512), or 0 when the bytes are not a DER
// SignedData, bare or in its ContentInfo, whose first signer names one of
// them. Nothing is read outside [SignedData, SignedData + Size).
UINT8 SignedDataDigestAlgorithm(const UINT8* SignedData, UINTN Size);
