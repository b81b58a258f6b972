// The status codes a boot reported that cost variables, as warnings for a
// person: what happened, and which of the variables found in flash before
// the boot the booted board no longer serves.
#pragma once

#include <set>
#include <string>

#include "host/board/Board.h"
#include "host/platform/StatusCodeRecorder.h"
#include "tools/varsim/Output.h"

namespace varsim {

// "Name-GUID" of every live variable whose record lies in either store copy,
// damaged records left out and records behind damage included.
std::set<std::string> VariablesInFlash(host::Board& board);

// One line for a status code of this firmware ("start-up reset the store",
// "a write dropped 12 variables to make room (the first: Name-GUID)", a
// damaged record and what it costs, what a rebuild salvaged).
std::string StatusCodeText(const host::StatusCodeReport& report);

// Warns once for each status code since power-on that says variables were
// lost or not served, naming those of Before that the board does not serve.
void WarnStatusCodes(host::Board& board, const std::set<std::string>& Before, Output& out);

} // namespace varsim
