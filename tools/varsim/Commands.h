// The subcommands of varsim. Each loads the image, opens it into a driver
// instance, asks the driver what it asks, and prints the result as text or
// JSON. With --flash the image is a whole board's flash part instead: the
// board boots from it and the commands ask through the variable SMI, as the
// operating system does. A command that cannot finish throws CommandFailure.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/varsim/NameText.h"

namespace varsim {

struct GlobalOptions {
    std::optional<std::string> ImagePath; // none: the built-in sample
    std::optional<std::string> FlashPath; // a board's flash part (created when missing)
    bool Json = false;
    std::string Phase = "runtime";        // how far the board boots before the command
    bool Smm = false;                     // ask as an SMM driver instead of the OS
};

struct GetOptions {
    std::string Variable;                 // NAME-GUID, or NAME with Guid
    std::optional<std::string> Guid;
    std::optional<std::string> RawFile;   // write the data here instead of dumping it
};

struct SetOptions {
    std::string Variable;
    std::optional<std::string> Guid;
    std::string Attributes = "NV,BS,RT";
    std::optional<std::string> Data;   // hex bytes
    std::optional<std::string> String; // text, stored with a terminating NUL
    std::optional<std::string> File;   // the data is the file's bytes
};

struct DeleteOptions {
    std::string Variable;
    std::optional<std::string> Guid;
};

struct QueryOptions {
    std::string Attributes = "NV,BS,RT";
};

// NAME-GUID, or NAME with a separate GUID; throws CommandFailure when neither parses.
VariableId ParseVariableTarget(const std::string& variable, const std::optional<std::string>& guid);

// Attribute text (NV,BS,RT,... or a number); throws CommandFailure when it is neither.
uint32_t AttributesOption(const std::string& text);
// Hex digits, two per byte, spaces and colons ignored; throws CommandFailure when malformed.
std::vector<uint8_t> ParseHexBytes(const std::string& text);

// Every variable as the driver enumerates it: Name-GUID, attributes, size.
void RunList(const GlobalOptions& global, std::ostream& out);

// One variable: attributes, size and a hex dump of its data.
void RunGet(const GlobalOptions& global, const GetOptions& options, std::ostream& out);

// The record map of the main store and of each defaults image inside it.
void RunDump(const GlobalOptions& global, std::ostream& out);

// Board commands (--flash required): SetVariable, deletion, QueryVariableInfo.
void RunSet(const GlobalOptions& global, const SetOptions& options, std::ostream& out);
void RunDelete(const GlobalOptions& global, const DeleteOptions& options, std::ostream& out);
void RunQuery(const GlobalOptions& global, const QueryOptions& options, std::ostream& out);

// A script of variable operations, power cuts and reboots on one board
// (--flash required): every line's result is printed. Throws CommandFailure
// naming the line for a line it cannot parse, before the board is touched.
void RunScript(const GlobalOptions& global, const std::string& script, std::ostream& out);

// A guided tour of a fresh board in a temporary directory: first boot, the
// OS view, a boot option, a power cut in the middle of a write and the
// recovering reboot, the flash counters.
void RunDemo(const GlobalOptions& global, std::ostream& out);

// Writes the built-in sample image to a file.
void RunSample(const GlobalOptions& global, const std::string& file, std::ostream& out);

} // namespace varsim
