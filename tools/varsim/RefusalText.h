// Why the firmware refused a request, in the driver's own words: the
// refusal reasons it reported through the board's status-code service while
// the request ran (platform/RefusalReason.h), put into a sentence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "host/board/Board.h"
#include "host/platform/RefusalReports.h"
#include "tools/varsim/NameText.h"

namespace varsim {

// The most data SetVariable takes in one request; the driver refuses more
// before it looks at anything else.
inline constexpr uint64_t kMaxSetVariableData = 0xFFFF;

struct WriteRequest {
    VariableId Id;
    uint32_t Attributes = 0;        // as sent, EFI_VARIABLE_APPEND_WRITE included
    std::span<const uint8_t> Data;  // empty with no attributes: a delete
};

// One reason as a sentence ("RT requires BS").
std::string RefusalText(const host::RefusalReport& report);

// The reason a GetVariable failed: the driver's, else what the status says.
std::string ReadFailureReason(const std::string& driverReason, EFI_STATUS status);

// Marks the board's status-code log when made; Reason reads what the driver
// reported since.
class RefusalWatch {
public:
    explicit RefusalWatch(host::Board& board);

    // Why the request for id was refused: the first reason the driver gave
    // for that variable (or for none named), and when that one passes on a
    // refusal of the firmware's own write (the password store), that write's
    // reason too. Empty when the driver said nothing. With a caller, a store
    // without room also says how much is left.
    std::string Reason(const VariableId& id, host::VariableSmiClient* caller = nullptr) const;

private:
    host::Board& board_;
    size_t first_;
};

} // namespace varsim
