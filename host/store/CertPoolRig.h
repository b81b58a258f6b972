// The certificate parser's scratch block, laid out the way the library
// constructors lay it out: enough for the parser and the signature-list checks
// in tests, fuzzers and varsim, which hand Block() to them as the pool. The
// block is its own allocation of exactly 64 KiB, so a sanitizer sees any
// access outside it.
#pragma once

#include <cstdint>
#include <memory>

#include "varstore/auth/CertScratchPool.h"

class CertPoolRig {
public:
    CertPoolRig() : block_(std::make_unique<uint64_t[]>(Words)) { InitCertScratchPool(block_.get()); }
    CertPoolRig(const CertPoolRig&) = delete;
    CertPoolRig& operator=(const CertPoolRig&) = delete;

    uint8_t* Block() { return reinterpret_cast<uint8_t*>(block_.get()); }
    CertScratchPoolHeader& Header() { return *reinterpret_cast<CertScratchPoolHeader*>(block_.get()); }

private:
    static constexpr size_t Words = CERT_SCRATCH_POOL_SIZE / sizeof(uint64_t);
    std::unique_ptr<uint64_t[]> block_;
};
