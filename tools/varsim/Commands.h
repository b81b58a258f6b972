// The subcommands of varsim. Each loads the image, opens it into a driver
// instance, asks the driver what it asks, and prints the result as text or
// JSON. A command that cannot finish throws CommandFailure.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace varsim {

struct GlobalOptions {
    std::optional<std::string> ImagePath; // none: the built-in sample
    bool Json = false;
};

struct GetOptions {
    std::string Variable;                 // NAME-GUID, or NAME with Guid
    std::optional<std::string> Guid;
    std::optional<std::string> RawFile;   // write the data here instead of dumping it
};

// Every variable as the driver enumerates it: Name-GUID, attributes, size.
void RunList(const GlobalOptions& global, std::ostream& out);

// One variable: attributes, size and a hex dump of its data.
void RunGet(const GlobalOptions& global, const GetOptions& options, std::ostream& out);

// The record map of the main store and of each defaults image inside it.
void RunDump(const GlobalOptions& global, std::ostream& out);

// Writes the built-in sample image to a file.
void RunSample(const GlobalOptions& global, const std::string& file, std::ostream& out);

} // namespace varsim
