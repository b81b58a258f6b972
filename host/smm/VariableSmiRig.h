// A VarStoreSmm instance that answers the variable SMI on a simulated board,
// set up the way the driver's start-up leaves it but without the start-up
// itself: a store session over a memory-backed main image, the platform's
// SMM services and SMRAM range, the write-policy service and the check
// registry, the buffer-validation service located under its GUID, and the
// variable SMI handler registered with the SMM core. Tests and the fuzzer
// drive the handler through it; requests go through VariableSmiClient.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/platform/HostPlatform.h"
#include "host/store/StoreSession.h"

namespace host {

class VariableSmiRig {
public:
    // The platform must outlive the rig. Without the buffer-validation
    // service the handler serves nothing, as on a board that lacks it.
    VariableSmiRig(HostPlatform& platform, std::vector<uint8_t> mainImage, bool withBufferValidation = true);
    ~VariableSmiRig();
    VariableSmiRig(const VariableSmiRig&) = delete;
    VariableSmiRig& operator=(const VariableSmiRig&) = delete;

    StoreSession& Session() { return *session_; }
    VarStoreModule& Module() { return session_->Module(); }
    PhaseFlags& Phase() { return session_->Module().Startup.Phase; }

private:
    HostPlatform& platform_;
    std::unique_ptr<StoreSession> session_;
    EFI_SMRAM_DESCRIPTOR smram_{};
};

} // namespace host
