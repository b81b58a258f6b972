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
// The boot phases the --phase option names, in boot order.
inline constexpr const char* kBootPhases[] = {"driver", "locked", "ready-to-boot", "exit-boot-services", "runtime"};

// Who asks, and at which phase: set once from the command line.
void ConfigureCaller(const std::string& phase, bool smm);

// Powers the board on and boots it to the configured phase.
std::unique_ptr<host::Board> BootBoard(const std::string& flashFile);

// Powers the board on and boots it to the operating system, whatever the options say.
std::unique_ptr<host::Board> BootBoardToOs(const std::string& flashFile);

// The configured caller: the operating system through the variable SMI, or
// an SMM driver through the trusted SMM variable protocol.
host::VariableSmiClient& Caller(host::Board& board);

// GetNextVariableName from an empty name to EFI_NOT_FOUND, with each
// variable's attributes and size.
std::vector<ListedVariable> EnumerateThroughSmi(host::VariableSmiClient& client);

// GetVariable as a caller that does not know the size: learn it, then read.
// Throws CommandFailure (subject) on an error status.
VariableValue ReadThroughSmi(host::VariableSmiClient& client, const VariableId& id, const std::string& subject);

} // namespace varsim
