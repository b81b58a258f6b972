// varsim: looks into NVRAM store images through the variable store driver's
// own read path. The image is opened into a driver instance the way start-up
// opens the main store; list and get ask the driver's GetNextVariableName and
// GetVariable, dump maps every record the image holds.
//
// With --flash FILE the tool is a whole simulated board instead: it boots
// from the flash part in FILE (made by varsim init FILE, or --create),
// asks through the variable SMI as the operating system would, and writes
// the part back when it powers off.
//
// The commands are the table of Commands.h: this file declares the options
// every command shares, lets each command declare its own, and runs the one
// the command line names.
#include <algorithm>
#include <iostream>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/varsim/Commands.h"
#include "tools/varsim/Output.h"
#include "tools/varsim/Version.h"

namespace {

// The word CLI11 could not place: an unknown command or option.
std::string UnknownWords(const CLI::ExtrasError& error, const CLI::App& app)
{
    // remaining() holds the words CLI11 could match to nothing.
    std::vector<std::string> extras = app.remaining();
    // With nothing left over, CLI11's own text is the best description there is.
    if (extras.empty()) {
        return error.what();
    }
    std::string words;
    for (const std::string& word : extras) {
        // Words are quoted and joined with commas: foo and bar become 'foo', 'bar'.
        words += (words.empty() ? "'" : ", '") + word + "'";
    }
    // The first leftover alone picks the wording for all of them. A leading dash means an option;
    // without one, it is a command if no subcommand was chosen and an argument otherwise. So "list
    // extra" gives: unexpected argument 'extra'.
    const bool option = extras.front().rfind("-", 0) == 0;
    return std::string(option ? "unknown option " : app.get_subcommands().empty() ? "unknown command "
                                                                                   : "unexpected argument ") +
           words;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Reads NVRAM variable store images through the variable store driver, or boots a simulated "
                 "board from its flash file and asks it as the operating system would.",
                 "varsim"};
    app.fallthrough(); // global options may follow the subcommand
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("varsim ") + varsim::kVersion);

    varsim::GlobalOptions global;
    app.add_option("--image", global.ImagePath,
                   "NVRAM image file: a main store with its flash header, or a bare store image "
                   "(default: the built-in sample)");
    app.add_option("--flash", global.FlashPath,
                   "Flash part of a simulated board (made by varsim init FILE, or --create): boot it and "
                   "ask through the variable SMI")
        ->excludes(app.get_option("--image"));
    app.add_flag("--json", global.Json, "Machine-readable output (one JSON document, errors included)");
    app.add_option("--phase", global.Phase,
                   "With --flash: boot only this far before the command (driver, locked, ready-to-boot, "
                   "exit-boot-services, runtime)")
        ->check(CLI::IsMember(std::vector<std::string>(std::begin(varsim::kBootPhases), std::end(varsim::kBootPhases))));
    app.add_flag("--smm", global.Smm,
                 "With --flash: ask as an SMM driver through the trusted SMM variable protocol, not as the OS");

    app.add_flag("--read-only", global.ReadOnly,
                 "With --flash: never write the flash file (changes last until the command ends)");
    app.add_flag("--create", global.Create, "With --flash: a missing file becomes a factory-fresh board");
    app.add_flag("--format", global.Format,
                 "With --flash: start from a factory-fresh part whatever the file holds (its old contents go)");

    app.add_option("--drivers", global.DriversPath,
                   "With --flash: start the drivers from VarStoreSmm.efi and SleepPrepSmm.efi in this directory, "
                   "loaded and entered as an SMM core does, instead of the drivers linked into varsim "
                   "(default: $VARSTORE_DRIVER_IMAGES when set)");
    app.add_option("--board", global.BoardPath,
                   "With --flash, and for board --dump: the sleep driver's devices and the shipped setup from this "
                   "board file (JSON, see docs/boards.md) instead of the reference board's");

    // Each command declares its own options; the run it returns is kept
    // for the subcommand the command line chooses.
    std::vector<std::pair<CLI::App*, varsim::CommandRun>> commands;
    for (const varsim::Command* command : varsim::CommandTable()) {
        CLI::App* subcommand = app.add_subcommand(command->Name, command->Summary);
        commands.emplace_back(subcommand, command->Declare(*subcommand));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            return app.exit(error); // --help, --version
        }
        std::string message = error.what();
        if (const auto* extras = dynamic_cast<const CLI::ExtrasError*>(&error)) {
            message = UnknownWords(*extras, app);
        } else if (app.get_subcommands().empty() && !app.remaining().empty() &&
                   app.remaining().front().rfind("-", 0) != 0) {
            message = "unknown command '" + app.remaining().front() + "'";
        }
        const bool json = std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::string(arg) == "--json"; });
        std::string command = app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name();
        varsim::Output out(command, json, std::cout, std::cerr);
        out.Fail({EFI_INVALID_PARAMETER, "", message + " (see varsim --help)"});
        return varsim::Output::kExitUsage;
    }

    CLI::App* chosen = app.get_subcommands().front();
    varsim::Output out(chosen->get_name(), global.Json, std::cout, std::cerr);
    try {
        auto command = std::find_if(commands.begin(), commands.end(),
                                    [&](const auto& entry) { return entry.first == chosen; });
        return out.Finish(command->second(global, out));
    } catch (const varsim::CommandFailure& failure) {
        return out.Fail(failure);
    } catch (const std::exception& error) {
        return out.Fail({EFI_ABORTED, "", error.what()});
    }
}
