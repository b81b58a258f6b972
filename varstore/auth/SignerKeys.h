// The shapes a key must have to prove a signer. The signature service takes
// an X.509 certificate as exactly the bytes of its DER element and an
// RSA-2048 key as its 256-byte modulus, so an entry with bytes after its
// certificate, or a list of a type that names no signer, verifies nothing:
// stored as PK or KEK it would lock the owner out. Enrolment refuses them.
#pragma once

#include "platform/BaseTypes.h"

// PK: one list (the data holds nothing else) of one entry, an X.509
// certificate that fills the entry exactly or an RSA-2048 key.
bool IsPlatformKeyShape(const UINT8* Data, UINTN DataSize);

// KEK: every entry of its X.509 lists is a certificate that fills the entry
// exactly (RSA-2048 lists have their size fixed by the list rules; other
// types sign nothing and are not looked at).
bool CertificatesFillTheirEntries(const UINT8* Data, UINTN DataSize);
