// varsim: looks into NVRAM store images through the variable store driver's
// own read path. The image is opened into a driver instance the way start-up
// opens the main store; list and get ask the driver's GetNextVariableName and
// GetVariable, dump maps every record the image holds.
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/varsim/Commands.h"
#include "tools/varsim/Output.h"

namespace {

constexpr int kExitFailure = 1; // a command ended with an error status
constexpr int kExitUsage = 2;   // the command line was wrong

void ReportFailure(const std::string& command, const varsim::CommandFailure& failure, bool json)
{
    std::string message = "varsim: " + command;
    if (!failure.Subject.empty()) {
        message += " " + failure.Subject;
    }
    if (!failure.Detail.empty()) {
        message += ": " + failure.Detail;
    }
    std::cerr << message << ": " << varsim::StatusText(failure.Status) << "\n";
    if (json) {
        varsim::PrintJson(std::cout, varsim::FailureToJson(command, failure));
    }
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Reads NVRAM variable store images through the variable store driver.", "varsim"};
    app.fallthrough(); // global options may follow the subcommand
    app.require_subcommand(1);

    varsim::GlobalOptions global;
    app.add_option("--image", global.ImagePath,
                   "NVRAM image file: a main store with its flash header, or a bare store image "
                   "(default: the built-in sample)");
    app.add_flag("--json", global.Json, "Machine-readable output");

    CLI::App* list = app.add_subcommand("list", "List the variables as the driver enumerates them");

    varsim::GetOptions get;
    CLI::App* getCommand = app.add_subcommand("get", "Show one variable: attributes, size and data");
    getCommand->add_option("variable", get.Variable, "NAME-GUID, or NAME together with --guid")->required();
    getCommand->add_option("--guid", get.Guid, "Vendor GUID in registry format");
    getCommand->add_option("--raw", get.RawFile, "Write the data bytes to this file instead of a hex dump");

    CLI::App* dump = app.add_subcommand("dump", "Map every record of the main store and of its defaults images");

    std::string sampleFile;
    CLI::App* sample = app.add_subcommand("sample", "Write the built-in sample image to a file");
    sample->add_option("file", sampleFile, "Output file")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            return app.exit(error); // --help
        }
        std::cerr << "varsim: " << error.what() << ": " << varsim::StatusText(EFI_INVALID_PARAMETER) << "\n"
                  << "Run with --help for more information.\n";
        return kExitUsage;
    }

    std::string command = app.get_subcommands().front()->get_name();
    try {
        if (*list) {
            varsim::RunList(global, std::cout);
        } else if (*getCommand) {
            varsim::RunGet(global, get, std::cout);
        } else if (*dump) {
            varsim::RunDump(global, std::cout);
        } else if (*sample) {
            varsim::RunSample(global, sampleFile, std::cout);
        }
    } catch (const varsim::CommandFailure& failure) {
        ReportFailure(command, failure, global.Json);
        return kExitFailure;
    } catch (const std::exception& error) {
        ReportFailure(command, {EFI_ABORTED, "", error.what()}, global.Json);
        return kExitFailure;
    }
    std::cout.flush();
    return std::cout ? 0 : kExitFailure;
}
