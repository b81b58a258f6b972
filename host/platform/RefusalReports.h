// The refusal reasons a driver reported through the board's status-code
// service (see platform/RefusalReason.h), decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/StatusCodeRecorder.h"
#include "platform/RefusalReason.h"

namespace host {

struct RefusalReport {
    REFUSAL_REASON Reason;
    uint64_t Detail = 0;
    EFI_GUID Guid{};     // zero when the rule did not know the variable
    std::u16string Name; // empty then
};

// The report as a refusal; nullopt for any other status code or a payload
// too short for its layout.
std::optional<RefusalReport> DecodeRefusal(const StatusCodeReport& report);

// The refusals among the recorder's reports from index first on, in order.
std::vector<RefusalReport> RefusalsSince(const StatusCodeRecorder& recorder, size_t first);

} // namespace host
