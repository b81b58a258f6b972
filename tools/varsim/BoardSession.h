// The simulated board behind --flash: powered on from the flash file and
// booted to the phase the options name, whose requests then go through the
// variable SMI exactly as a running OS's variable driver sends them (or, with
// --smm, through the trusted SMM variable protocol).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/board/Board.h"
#include "tools/varsim/GlobalOptions.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/Output.h"
#include "tools/varsim/VariableInfo.h"

namespace varsim {

// The flash file of a board command; throws a usage failure when --flash
// was not given.
const std::string& RequireFlash(const GlobalOptions& global);

// The board --board describes, or the reference board; throws a usage
// failure naming what is wrong in the file.
host::BoardDescription BoardDescriptionOption(const GlobalOptions& global);

// Powers the board on from the file (with the devices of --board) (as --read-only, --format and --create ask) and
// boots it to the phase of --phase, or to the OS when toOs. A damaged copy
// header the board found in the file becomes a warning. Throws CommandFailure when a phase
// fails or the file cannot be used (a missing file without --create, a file
// without a store is refused with what it holds).
std::unique_ptr<host::Board> BootBoard(const GlobalOptions& global, const std::string& flashFile, Output& out,
                                       bool toOs = false);

// Powers the board off, writing the file when the part changed; with
// --read-only a change that stays unwritten is a warning, and so is every
// write of this power-on that dropped variables (WarnDroppedVariables).
void PowerOff(host::Board& board, const GlobalOptions& global, Output& out);

// Writes the file now when the part changed (not with --read-only), so that
// a request answered to the OS or to a script is in the file before the
// next one: a varsim killed afterwards loses nothing it acknowledged. Throws
// CommandFailure as PowerOff does.
void SaveFlashNow(host::Board& board);

// One command on its own power-on: boots the board from the --flash file
// (to the OS when toOs, else as far as --phase says), runs work on it and
// powers it off, which writes the file back; also when work fails.
EFI_STATUS OnBootedBoard(const GlobalOptions& global, Output& out, bool toOs,
                         const std::function<EFI_STATUS(host::Board& board)>& work);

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

// Whether the board reported a status code since power-on.
bool Reported(host::Board& board, uint32_t value);

// One warning for each report since power-on of a write that dropped
// variables to make room: how many, and the first of them.
void WarnDroppedVariables(host::Board& board, Output& out);

// The main store the booted (linked) driver registered; EFI_NOT_READY naming
// subject without one, or when the driver runs from its image, whose stores
// varsim cannot reach.
const NvramStore& RegisteredMainStore(const host::Board& board, const std::string& subject);

// The status codes the driver reports at start-up.
inline constexpr uint32_t kStoreResetCode = 0x03108001;    // the store content was reset
inline constexpr uint32_t kDefaultsRebuiltCode = 0x03108002; // the store was rebuilt from the defaults

} // namespace varsim
