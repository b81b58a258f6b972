// The commands of varsim, as one table the way git lists its built-in
// commands: each Command*.cpp defines the entries of its commands (the name,
// the line --help gives it, and the function that declares its options and
// returns its run), and CommandTable.cpp lists them in the order --help
// shows them. Main.cpp only parses the command line and runs the entry it
// chose.
//
// Each command loads the image, opens it into a driver instance, asks the
// driver what it asks, and hands the result to the Output, which prints it
// as text or JSON. With --flash the image is a whole board's flash part
// instead: the board boots from it and the commands ask through the variable
// SMI, as the operating system does (BoardCommands.h). A command that cannot
// finish throws CommandFailure; a command returns the status it finished
// with.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/varsim/GlobalOptions.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/Output.h"

namespace CLI {
class App;
}

namespace varsim {

// A command whose options the command line has filled, ready to run.
using CommandRun = std::function<EFI_STATUS(const GlobalOptions& global, Output& out)>;

struct Command {
    const char* Name;
    const char* Summary; // the line --help gives the command
    // Declares the command's arguments and options on its subcommand and
    // returns the run that uses what the command line gives them.
    CommandRun (*Declare)(CLI::App& command);
};

// Every command, in the order --help lists them.
std::span<const Command* const> CommandTable();

// The entries, each defined beside its command.
extern const Command kInitCommand;       // CommandBoard.cpp
extern const Command kListCommand;       // CommandList.cpp
extern const Command kGetCommand;        // CommandGet.cpp
extern const Command kDumpCommand;       // CommandDump.cpp
extern const Command kSetCommand;        // CommandBoard.cpp
extern const Command kDeleteCommand;     // CommandBoard.cpp
extern const Command kQueryCommand;      // CommandBoard.cpp
extern const Command kRunCommand;        // CommandScript.cpp
extern const Command kSleepCommand;      // CommandSleep.cpp
extern const Command kBoardCommand;      // CommandBoardFile.cpp
extern const Command kCheckCommand;      // CommandCheck.cpp
extern const Command kMapCommand;        // CommandMap.cpp
extern const Command kDiffCommand;       // CommandMap.cpp
extern const Command kMountCommand;      // CommandMount.cpp
extern const Command kExportCommand;     // CommandMount.cpp
extern const Command kImportCommand;     // CommandImport.cpp
extern const Command kDemoCommand;       // CommandDemo.cpp
extern const Command kSecureBootCommand; // CommandSecureBoot.cpp
extern const Command kCertCommand;       // CommandCert.cpp
extern const Command kPasswordCommand;   // CommandPassword.cpp
extern const Command kMailboxCommand;    // CommandPassword.cpp
extern const Command kSampleCommand;     // CommandSample.cpp

// NAME-GUID, or NAME with a separate GUID; throws CommandFailure when neither parses.
VariableId ParseVariableTarget(const std::string& variable, const std::optional<std::string>& guid);

// Attribute text (NV,BS,RT,... or a number); throws CommandFailure when it is neither.
uint32_t AttributesOption(const std::string& text);
// Hex digits, two per byte, spaces and colons ignored; throws CommandFailure when malformed.
std::vector<uint8_t> ParseHexBytes(const std::string& text);

} // namespace varsim
