// Fuzzes the certificate parser with arbitrary bytes as a certificate. The
// input sits in an allocation of exactly its size and the scratch pool in one
// of exactly 64 KiB, so AddressSanitizer reports any access outside either.
// After each input:
//   * a refusal names the rule broken, and only a refusal does;
//   * a parsed certificate's pointers (key, signature, TBS, the certificate
//     itself) lie inside the input, its counts inside their limits, and its
//     name strings are NUL-terminated inside the pool;
//   * after the reset the pool is empty again: Cursor at Top, the empty
//     descriptor there, HighWater at Base, and every other byte zero.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "host/store/CertPoolRig.h"
#include "varstore/auth/X509Certificate.h"

namespace {

bool Inside(const uint8_t* begin, const uint8_t* end, const uint8_t* p, uint64_t length)
{
    return p >= begin && p <= end && length <= uint64_t(end - p);
}

void CheckName(const CertName& name, const uint8_t* poolBegin, const uint8_t* poolEnd)
{
    FUZZ_CHECK(name.AttributeCount <= CERT_NAME_MAX_ATTRIBUTES);
    for (uint64_t i = 0; i < name.AttributeCount; ++i) {
        const auto* value = reinterpret_cast<const uint8_t*>(name.Attributes[i].Value);
        FUZZ_CHECK(value != nullptr && Inside(poolBegin, poolEnd, value, 1));
        FUZZ_CHECK(name.Attributes[i].AttributeType >= 1 && name.Attributes[i].AttributeType <= 7);
        (void)std::strlen(name.Attributes[i].Value);
    }
    if (name.Email != nullptr) {
        FUZZ_CHECK(Inside(poolBegin, poolEnd, reinterpret_cast<const uint8_t*>(name.Email), 1));
        (void)std::strlen(name.Email);
    }
}

void CheckPoolEmpty(CertPoolRig& rig)
{
    const CertScratchPoolHeader& h = rig.Header();
    FUZZ_CHECK(h.Cursor == h.Top && h.HighWater == h.Base);
    const auto* top = reinterpret_cast<const CertScratchDescriptor*>(h.Top);
    FUZZ_CHECK(top->Address == h.Base && top->Blocks == 0 && top->InUse == 0);
    const auto* pool = reinterpret_cast<const uint8_t*>(h.Base);
    for (uint64_t i = 0; i < h.Size - sizeof(CertScratchDescriptor); ++i) {
        FUZZ_CHECK(pool[i] == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CertPoolRig* rig = new CertPoolRig();
    auto input = std::make_unique<uint8_t[]>(size);
    if (size != 0) {
        std::memcpy(input.get(), data, size);
    }
    const uint8_t* begin = input.get();
    const uint8_t* end = begin + size;
    const uint8_t* poolBegin = rig->Block();
    const uint8_t* poolEnd = poolBegin + CERT_SCRATCH_POOL_SIZE;

    ResetCertScratchPool(rig->Block());
    CertRefusal refusal = CertRefusal::None;
    const ParsedCertificate* cert = ParseCertificateWithRefusal(rig->Block(), begin, size, &refusal);
    FUZZ_CHECK((cert == nullptr) == (refusal != CertRefusal::None));
    if (cert != nullptr) {
        FUZZ_CHECK(cert->Certificate == begin && cert->CertificateLength <= size);
        FUZZ_CHECK(Inside(begin, end, cert->TbsCertificate, cert->TbsCertificateLength));
        FUZZ_CHECK(Inside(begin, end, cert->PublicKey, cert->PublicKeyLength));
        FUZZ_CHECK(Inside(begin, end, cert->Signature, cert->SignatureLength));
        FUZZ_CHECK(cert->Version <= 2 && cert->SerialNumberLength <= CERT_SERIAL_MAX_SIZE);
        FUZZ_CHECK(cert->TbsSignatureAlgorithm.Count <= OBJECT_ID_MAX_ARCS);
        FUZZ_CHECK(cert->PublicKeyAlgorithm.Count <= OBJECT_ID_MAX_ARCS);
        FUZZ_CHECK(cert->SignatureAlgorithm.Count <= OBJECT_ID_MAX_ARCS);
        CheckName(cert->Issuer, poolBegin, poolEnd);
        CheckName(cert->Subject, poolBegin, poolEnd);
    }
    ResetCertScratchPool(rig->Block());
    CheckPoolEmpty(*rig);
    return 0;
}
