// The simulated board behind --flash: powered on from the flash file and
// booted to the operating system, whose requests then go through the
// variable SMI exactly as a running OS's variable driver sends them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/board/Board.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/VariableInfo.h"

namespace varsim {

// Boots the board to the runtime phase; throws CommandFailure when a phase
// fails or the file cannot be used.
std::unique_ptr<host::Board> BootBoard(const std::string& flashFile);

// GetNextVariableName from an empty name to EFI_NOT_FOUND, with each
// variable's attributes and size.
std::vector<ListedVariable> EnumerateThroughSmi(host::VariableSmiClient& client);

// GetVariable as a caller that does not know the size: learn it, then read.
// Throws CommandFailure (subject) on an error status.
VariableValue ReadThroughSmi(host::VariableSmiClient& client, const VariableId& id, const std::string& subject);

} // namespace varsim
