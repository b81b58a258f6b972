// The board's status-code sink: serves both the SMM status-code protocol and
// the status-code runtime protocol and records every report in order, with
// the protocol it came through.
//
// The runtime protocol passes no `This`; its entry reaches the recorder of
// the current HostPlatform (see HostPlatform.h).
#pragma once

#include <cstddef>
#include <vector>

#include "host/platform/ProtocolBinding.h"
#include "platform/StatusCode.h"

namespace host {

enum class StatusCodeSource { Smm, Runtime };

struct StatusCodeReport {
    StatusCodeSource Source;
    EFI_STATUS_CODE_TYPE Type;
    EFI_STATUS_CODE_VALUE Value;
    UINT32 Instance;
    // The payload of the extended data (after its header), empty without one.
    std::vector<UINT8> Data{};

    bool operator==(const StatusCodeReport&) const = default;
};

class StatusCodeRecorder {
public:
    StatusCodeRecorder();
    StatusCodeRecorder(const StatusCodeRecorder&) = delete;
    StatusCodeRecorder& operator=(const StatusCodeRecorder&) = delete;

    EFI_SMM_STATUS_CODE_PROTOCOL* SmmProtocol() { return &smm_.Table; }
    EFI_STATUS_CODE_RUNTIME_PROTOCOL* RuntimeProtocol() { return &runtime_; }

    void Record(const StatusCodeReport& report) { reports_.push_back(report); }
    const std::vector<StatusCodeReport>& Reports() const { return reports_; }
    void Clear() { reports_.clear(); }

private:
    ProtocolBinding<EFI_SMM_STATUS_CODE_PROTOCOL, StatusCodeRecorder> smm_;
    EFI_STATUS_CODE_RUNTIME_PROTOCOL runtime_;
    std::vector<StatusCodeReport> reports_;
};

} // namespace host
