// A driver instance that holds nothing but the certificate parser's scratch
// block, laid out the way the library constructors lay it out: enough for the
// parser and the signature-list checks in tests, fuzzers and varsim. The block
// is its own allocation of exactly 64 KiB, so a sanitizer sees any access
// outside it.
#pragma once

#include <cstdint>
#include <memory>

#include "varstore/VarStoreModule.h"
#include "varstore/auth/CertScratchPool.h"

class CertPoolRig {
public:
    CertPoolRig() : module_(std::make_unique<VarStoreModule>()), block_(std::make_unique<uint64_t[]>(Words))
    {
        InitVarStoreModule(module_.get());
        InitCertScratchPool(block_.get());
        module_->Auth.CertScratchPool = block_.get();
        saved_ = gVarStore;
        gVarStore = module_.get();
    }
    ~CertPoolRig() { gVarStore = saved_; }
    CertPoolRig(const CertPoolRig&) = delete;
    CertPoolRig& operator=(const CertPoolRig&) = delete;

    uint8_t* Block() { return reinterpret_cast<uint8_t*>(block_.get()); }
    CertScratchPoolHeader& Header() { return *reinterpret_cast<CertScratchPoolHeader*>(block_.get()); }
    VarStoreModule& Module() { return *module_; }

private:
    static constexpr size_t Words = CERT_SCRATCH_POOL_SIZE / sizeof(uint64_t);
    std::unique_ptr<VarStoreModule> module_;
    std::unique_ptr<uint64_t[]> block_;
    VarStoreModule* saved_ = nullptr;
};
