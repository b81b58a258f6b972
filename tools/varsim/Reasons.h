// One line saying why the firmware refused a request. The driver reports
// nothing but a status; the reason comes from this side: the argument rules
// asked again with the request in hand, the board's phase, and lookups made
// after the failure (QueryVariableInfo, the store that holds the variable).
//
// Each rule looks at one kind of refusal and answers with a reason or with
// nothing; the first rule that answers wins, so the specific rules come
// before the ones that only know the status. A new kind of refusal gets a
// rule in the table of Reasons.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/board/Board.h"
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

struct Refusal {
    const WriteRequest& Request;
    EFI_STATUS Status;
    host::VariableSmiClient* Caller = nullptr; // to ask QueryVariableInfo afterwards; may be null
};

using ReasonRule = std::optional<std::string> (*)(const Refusal& refusal);

// The reason for a refused SetVariable; empty when no rule knows one.
std::string WriteRefusalReason(const Refusal& refusal);

// The reason a GetVariable failed (read after the failure from the stores).
std::string ReadFailureReason(const VariableId& id, EFI_STATUS status);

} // namespace varsim
