// The simulated board behind --flash: powered on from the flash file and
// booted to the phase the options name, whose requests then go through the
// variable SMI exactly as a running OS's variable driver sends them (or, with
// --smm, through the trusted SMM variable protocol).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/board/Board.h"
#include "tools/varsim/GlobalOptions.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/VariableInfo.h"

namespace varsim {

// The flash file of a board command; throws CommandFailure naming the
// command when --flash was not given.
const std::string& RequireFlash(const GlobalOptions& global, const char* command);

// Powers the board on and boots it to the phase of --phase; throws
// CommandFailure when a phase fails or the file cannot be used.
std::unique_ptr<host::Board> BootBoard(const GlobalOptions& global, const std::string& flashFile);

// Powers the board on and boots it to the operating system, whatever the options say.
std::unique_ptr<host::Board> BootBoardToOs(const std::string& flashFile);

// The caller the options name: the operating system through the variable
// SMI, or an SMM driver through the trusted SMM variable protocol.
host::VariableSmiClient& Caller(const GlobalOptions& global, host::Board& board);

// GetNextVariableName from an empty name to EFI_NOT_FOUND, with each
// variable's attributes, data and source. Throws CommandFailure when the
// enumeration fails or never ends.
std::vector<Variable> EnumerateThroughSmi(host::VariableSmiClient& client);

// GetVariable as a caller that does not know the size: learn it, then read.
// The status is in the result; the source is looked up on success.
Variable ReadThroughSmi(host::VariableSmiClient& client, const VariableId& id);

} // namespace varsim
