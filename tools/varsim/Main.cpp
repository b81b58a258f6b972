// varsim: looks into NVRAM store images through the variable store driver's
// own read path. The image is opened into a driver instance the way start-up
// opens the main store; list and get ask the driver's GetNextVariableName and
// GetVariable, dump maps every record the image holds.
//
// With --flash FILE the tool is a whole simulated board instead: it boots
// from the flash part in FILE (made by varsim init FILE, or --create),
// asks through the variable SMI as the operating system would, and writes
// the part back when it powers off.
#include <algorithm>
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/varsim/Commands.h"
#include "tools/varsim/Output.h"
#include "tools/varsim/Version.h"

namespace {

// The word CLI11 could not place: an unknown command or option.
std::string UnknownWords(const CLI::ExtrasError& error, const CLI::App& app)
{
    std::vector<std::string> extras = app.remaining();
    if (extras.empty()) {
        return error.what();
    }
    std::string words;
    for (const std::string& word : extras) {
        words += (words.empty() ? "'" : ", '") + word + "'";
    }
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

    std::optional<std::string> initFile;
    CLI::App* init = app.add_subcommand("init", "Make FILE (or that of --flash) a factory-fresh board (its old contents go)");
    init->add_option("file", initFile, "Flash file to make");

    CLI::App* list = app.add_subcommand("list", "List the variables as the driver enumerates them");

    varsim::GetOptions get;
    CLI::App* getCommand = app.add_subcommand("get", "Show one variable: attributes, size and data");
    getCommand->add_option("variable", get.Variable, "NAME-GUID, or NAME together with --guid")->required();
    getCommand->add_option("--guid", get.Guid, "Vendor GUID in registry format");
    getCommand->add_option("--raw", get.RawFile, "Write the data bytes to this file (- for standard output)");

    CLI::App* dump = app.add_subcommand("dump", "Map every record of the main store and of its defaults images");

    varsim::SetOptions set;
    CLI::App* setCommand = app.add_subcommand("set", "SetVariable on the booted board (--flash)");
    setCommand->add_option("variable", set.Variable, "NAME-GUID, or NAME together with --guid")->required();
    setCommand->add_option("--guid", set.Guid, "Vendor GUID in registry format");
    setCommand->add_option("--attributes,--attrs", set.Attributes, "NV,BS,RT,HR,AW,AT,AP (AP: append) or hex")
        ->capture_default_str();
    setCommand->add_option("--data", set.Data, "Data as hex bytes");
    setCommand->add_option("--string", set.String, "Data as text, stored with a terminating NUL");
    setCommand->add_option("--utf16", set.Utf16, "Data as text in UCS-2 (UTF-16LE), with a terminating NUL");
    setCommand->add_option("--file", set.File,
                           "Data from a file (- for standard input), e.g. an authenticated payload as the OS tools write it");

    varsim::DeleteOptions del;
    CLI::App* deleteCommand = app.add_subcommand("delete", "Delete a variable on the booted board (--flash)");
    deleteCommand->add_option("variable", del.Variable, "NAME-GUID, or NAME together with --guid")->required();
    deleteCommand->add_option("--guid", del.Guid, "Vendor GUID in registry format");

    varsim::QueryOptions query;
    CLI::App* queryCommand = app.add_subcommand("query", "QueryVariableInfo on the booted board (--flash)");
    queryCommand->add_option("--attributes", query.Attributes, "NV,BS,RT,HR,... or hex")->capture_default_str();

    varsim::ScriptOptions script;
    CLI::App* scriptCommand = app.add_subcommand(
        "run", "Run a script of set/append/get/delete/list/query/cut/reboot lines on one power-on of the board (--flash)");
    scriptCommand->add_option("script", script.File, "Script file, one operation per line, # comments")->required();
    scriptCommand->add_flag("--keep-going", script.KeepGoing, "Run every line even after one failed");
    scriptCommand->add_flag("--counters", script.Counters, "Show each line's flash operations, bytes and erases");
    scriptCommand->add_option("--svg", script.SvgFile, "Draw the store at the end, heat = erases of the whole script");
    scriptCommand->footer(varsim::kScriptHelp);

    varsim::SleepOptions sleepOptions;
    CLI::App* sleepCommand = app.add_subcommand(
        "sleep", "Enter S3, S4 or S5, or press the power button, and show what the sleep driver does (--flash)");
    sleepCommand->add_option("transition", sleepOptions.Transition, "s3, s4, s5 or power-button")
        ->required()
        ->check(CLI::IsMember({"s3", "s4", "s5", "power-button"}));
    sleepCommand->add_option("--hold", sleepOptions.HoldMs, "power-button: held down this many milliseconds")
        ->check(CLI::NonNegativeNumber);
    sleepCommand->add_flag("--hold-forever", sleepOptions.HoldForever, "power-button: never released");
    sleepCommand->add_option("--setup", sleepOptions.Setup,
                             "OFFSET=VALUE: a byte of \"Setup\" for this run (e.g. 3298=1 StandbyPowerMode, "
                             "3299 WakeOnPciePme, 3300 WakeOnRtcAlarm, 3305 KeyboardWakeKey, 3306 WakeOnPs2Mouse)");
    sleepCommand->add_flag("--raw", sleepOptions.Raw, "Show each step's bus accesses too");

    varsim::CheckOptions check;
    CLI::App* checkCommand = app.add_subcommand(
        "check", "Check a flash file or store image without booting; exit status 0 only for a clean store");
    checkCommand->add_option("file", check.File, "Flash part (16 MiB) or store image")->required();

    varsim::MapOptions map;
    CLI::App* mapCommand = app.add_subcommand("map", "Draw the store (--image, --flash or the sample) as an SVG picture");
    mapCommand->add_option("--svg", map.SvgFile, "SVG file to write (- for standard output)")->required();
    varsim::DiffOptions diff;
    CLI::App* diffCommand = app.add_subcommand("diff", "Compare two flash files or store images by variable and by record");
    diffCommand->add_option("first", diff.First, "First file")->required();
    diffCommand->add_option("second", diff.Second, "Second file")->required();

    varsim::MountOptions mount;
    CLI::App* mountCommand = app.add_subcommand(
        "mount", "Serve the booted board's variables as an efivarfs file system on DIR (FUSE; --flash)");
    mountCommand->add_option("directory", mount.Directory, "Empty directory to mount on")->required();
    mountCommand->add_flag("--force", mount.Force, "Mount over a directory that is not empty (its files are hidden)");
    varsim::DirectoryOptions exportDir;
    CLI::App* exportCommand =
        app.add_subcommand("export", "Write every variable to DIR as efivarfs files (Name-GUID: attributes + data)");
    exportCommand->add_option("directory", exportDir.Directory, "Directory (created when missing)")->required();
    varsim::ImportOptions importDir;
    CLI::App* importCommand = app.add_subcommand(
        "import", "Write back the efivarfs-style Name-GUID files of DIR that differ from the board (--flash)");
    importCommand->add_option("directory", importDir.Directory, "Directory of Name-GUID files")->required();
    importCommand->add_flag("--delete-missing", importDir.DeleteMissing,
                            "Delete the variables that have no file in DIR");

    CLI::App* demo = app.add_subcommand("demo", "Boot, write, cut the power and reboot a fresh simulated board");

    CLI::App* secureBootCommand = app.add_subcommand(
        "secureboot", "Secure Boot on the booted board (--flash): mode, SetupMode, VendorKeys, PK/KEK/db/dbx and their certificates");

    varsim::CertOptions cert;
    CLI::App* certCommand = app.add_subcommand(
        "cert", "Parse a certificate the way key enrolment does: its fields, or why enrolment refuses it");
    certCommand->add_option("file", cert.File, "Certificate file, DER or PEM")->required();

    varsim::PasswordOptions password;
    CLI::App* passwordCommand = app.add_subcommand(
        "password", "Send a setup password request as the OS-side tools do: verify, set-admin or set-user (--flash)");
    passwordCommand->add_option("action", password.Action, "verify, set-admin or set-user")->required();
    passwordCommand->add_option("text", password.Text, "The password (never printed)")->required();
    passwordCommand->add_option("--current", password.Current, "Verify this password first, in the same power-on");
    passwordCommand->add_flag("--arm", password.Arm, "Arm the mailbox's write lock first (variable SMI ArmWriteLock)");
    varsim::MailboxOptions mailbox;
    CLI::App* mailboxCommand =
        app.add_subcommand("mailbox", "Show the lock mailbox: locked or not, failed attempts, write lock (--flash)");
    mailboxCommand->add_flag("--arm", mailbox.Arm, "Arm the write lock first");

    std::string sampleFile;
    CLI::App* sample = app.add_subcommand("sample", "Write the built-in sample image to a file");
    sample->add_option("file", sampleFile, "Output file")->required();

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

    std::string command = app.get_subcommands().front()->get_name();
    varsim::Output out(command, global.Json, std::cout, std::cerr);
    try {
        EFI_STATUS status = EFI_SUCCESS;
        if (*init) {
            status = varsim::RunInit(global, initFile, out);
        } else if (*list) {
            status = varsim::RunList(global, out);
        } else if (*getCommand) {
            status = varsim::RunGet(global, get, out);
        } else if (*dump) {
            status = varsim::RunDump(global, out);
        } else if (*setCommand) {
            status = varsim::RunSet(global, set, out);
        } else if (*deleteCommand) {
            status = varsim::RunDelete(global, del, out);
        } else if (*queryCommand) {
            status = varsim::RunQuery(global, query, out);
        } else if (*scriptCommand) {
            status = varsim::RunScript(global, script, out);
        } else if (*mapCommand) {
            status = varsim::RunMap(global, map, out);
        } else if (*diffCommand) {
            status = varsim::RunDiff(global, diff, out);
        } else if (*sleepCommand) {
            status = varsim::RunSleep(global, sleepOptions, out);
        } else if (*checkCommand) {
            status = varsim::RunCheck(global, check, out);
        } else if (*mountCommand) {
            status = varsim::RunMount(global, mount, out);
        } else if (*exportCommand) {
            status = varsim::RunExport(global, exportDir, out);
        } else if (*importCommand) {
            status = varsim::RunImport(global, importDir, out);
        } else if (*demo) {
            status = varsim::RunDemo(global, out);
        } else if (*secureBootCommand) {
            status = varsim::RunSecureBoot(global, out);
        } else if (*certCommand) {
            status = varsim::RunCert(global, cert, out);
        } else if (*passwordCommand) {
            status = varsim::RunPassword(global, password, out);
        } else if (*mailboxCommand) {
            status = varsim::RunMailbox(global, mailbox, out);
        } else if (*sample) {
            status = varsim::RunSample(global, sampleFile, out);
        }
        return out.Finish(status);
    } catch (const varsim::CommandFailure& failure) {
        return out.Fail(failure);
    } catch (const std::exception& error) {
        return out.Fail({EFI_ABORTED, "", error.what()});
    }
}
