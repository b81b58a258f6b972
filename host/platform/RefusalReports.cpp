#include "host/platform/RefusalReports.h"

#include <cstring>

#include "platform/Memory.h"

namespace host {

namespace {

constexpr size_t kGuidOffset = NVRAM_REFUSAL_DETAIL_SIZE;
constexpr size_t kNameOffset = kGuidOffset + sizeof(EFI_GUID);

} // namespace

std::optional<RefusalReport> DecodeRefusal(const StatusCodeReport& report)
{
    if (report.Type != EFI_DEBUG_CODE || report.Value != NVRAM_DEBUG_REQUEST_REFUSED ||
        report.Data.size() < kNameOffset + sizeof(CHAR16)) {
        return std::nullopt;
    }
    const UINT8* data = report.Data.data();
    RefusalReport refusal{REFUSAL_REASON(Load16(data)), Load64(data + 4)};
    std::memcpy(&refusal.Guid, data + kGuidOffset, sizeof(EFI_GUID));
    for (size_t at = kNameOffset; at + sizeof(CHAR16) <= report.Data.size(); at += sizeof(CHAR16)) {
        const CHAR16 c = Load16(data + at);
        if (c == 0) {
            break;
        }
        refusal.Name.push_back(c);
    }
    return refusal;
}

std::vector<RefusalReport> RefusalsSince(const StatusCodeRecorder& recorder, size_t first)
{
    std::vector<RefusalReport> refusals;
    const std::vector<StatusCodeReport>& reports = recorder.Reports();
    for (size_t i = first; i < reports.size(); ++i) {
        if (std::optional<RefusalReport> refusal = DecodeRefusal(reports[i])) {
            refusals.push_back(std::move(*refusal));
        }
    }
    return refusals;
}

} // namespace host
