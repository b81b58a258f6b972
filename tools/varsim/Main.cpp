// varsim: looks into NVRAM store images through the variable store driver's
// own read path. The image is opened into a driver instance the way start-up
// opens the main store; list and get ask the driver's GetNextVariableName and
// GetVariable, dump maps every record the image holds.
//
// With --flash FILE the tool is a whole simulated board instead: it boots
// from the flash part in FILE (a factory-fresh one when FILE is missing),
// asks through the variable SMI as the operating system would, and writes
// the part back when it powers off.
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/varsim/BoardSession.h"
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
    CLI::App app{"Reads NVRAM variable store images through the variable store driver, or boots a simulated "
                 "board from its flash file and asks it as the operating system would.",
                 "varsim"};
    app.fallthrough(); // global options may follow the subcommand
    app.require_subcommand(1);

    varsim::GlobalOptions global;
    app.add_option("--image", global.ImagePath,
                   "NVRAM image file: a main store with its flash header, or a bare store image "
                   "(default: the built-in sample)");
    app.add_option("--flash", global.FlashPath,
                   "Flash part of a simulated board (created factory-fresh when missing): boot it and "
                   "ask through the variable SMI")
        ->excludes(app.get_option("--image"));
    app.add_flag("--json", global.Json, "Machine-readable output");
    app.add_option("--phase", global.Phase,
                   "With --flash: boot only this far before the command (driver, locked, ready-to-boot, "
                   "exit-boot-services, runtime)")
        ->check(CLI::IsMember(std::vector<std::string>(std::begin(varsim::kBootPhases), std::end(varsim::kBootPhases))));
    app.add_flag("--smm", global.Smm,
                 "With --flash: ask as an SMM driver through the trusted SMM variable protocol, not as the OS");

    CLI::App* list = app.add_subcommand("list", "List the variables as the driver enumerates them");

    varsim::GetOptions get;
    CLI::App* getCommand = app.add_subcommand("get", "Show one variable: attributes, size and data");
    getCommand->add_option("variable", get.Variable, "NAME-GUID, or NAME together with --guid")->required();
    getCommand->add_option("--guid", get.Guid, "Vendor GUID in registry format");
    getCommand->add_option("--raw", get.RawFile, "Write the data bytes to this file instead of a hex dump");

    CLI::App* dump = app.add_subcommand("dump", "Map every record of the main store and of its defaults images");

    varsim::SetOptions set;
    CLI::App* setCommand = app.add_subcommand("set", "SetVariable on the booted board (--flash)");
    setCommand->add_option("variable", set.Variable, "NAME-GUID, or NAME together with --guid")->required();
    setCommand->add_option("--guid", set.Guid, "Vendor GUID in registry format");
    setCommand->add_option("--attributes", set.Attributes, "NV,BS,RT,HR,AW,AT,AP (AP: append) or hex")
        ->capture_default_str();
    setCommand->add_option("--data", set.Data, "Data as hex bytes");
    setCommand->add_option("--string", set.String, "Data as text, stored with a terminating NUL");
    setCommand->add_option("--file", set.File, "Data from a file");

    varsim::DeleteOptions del;
    CLI::App* deleteCommand = app.add_subcommand("delete", "Delete a variable on the booted board (--flash)");
    deleteCommand->add_option("variable", del.Variable, "NAME-GUID, or NAME together with --guid")->required();
    deleteCommand->add_option("--guid", del.Guid, "Vendor GUID in registry format");

    varsim::QueryOptions query;
    CLI::App* queryCommand = app.add_subcommand("query", "QueryVariableInfo on the booted board (--flash)");
    queryCommand->add_option("--attributes", query.Attributes, "NV,BS,RT,HR,... or hex")->capture_default_str();

    std::string scriptFile;
    CLI::App* script = app.add_subcommand(
        "run", "Run a script of set/append/get/delete/list/query/cut/reboot lines on one power-on of the board (--flash)");
    script->add_option("script", scriptFile, "Script file, one operation per line, # comments")->required();

    CLI::App* demo = app.add_subcommand("demo", "Boot, write, cut the power and reboot a fresh simulated board");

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
    varsim::ConfigureCaller(global.Phase, global.Smm);

    std::string command = app.get_subcommands().front()->get_name();
    try {
        if (*list) {
            varsim::RunList(global, std::cout);
        } else if (*getCommand) {
            varsim::RunGet(global, get, std::cout);
        } else if (*dump) {
            varsim::RunDump(global, std::cout);
        } else if (*setCommand) {
            varsim::RunSet(global, set, std::cout);
        } else if (*deleteCommand) {
            varsim::RunDelete(global, del, std::cout);
        } else if (*queryCommand) {
            varsim::RunQuery(global, query, std::cout);
        } else if (*script) {
            varsim::RunScript(global, scriptFile, std::cout);
        } else if (*demo) {
            varsim::RunDemo(global, std::cout);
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
