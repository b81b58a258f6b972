// The OS's view of the board's variables: mounted as an efivarfs-compatible
// file system, or copied to a plain directory of the same layout (import,
// the way back, is CommandImport.cpp).
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "host/image/GuidText.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/EfivarfsView.h"
#include "tools/varsim/Mount.h"
#include "tools/varsim/VariableOutput.h"

namespace varsim {

namespace {

namespace fs = std::filesystem;

struct MountOptions {
    std::string Directory;
    bool Force = false; // mount over a directory that is not empty
};

struct ExportOptions {
    std::string Directory;
};

EFI_STATUS RunMount(const GlobalOptions& global, const MountOptions& options, Output& out)
{
    const std::string& flash = RequireFlash(global);
    std::error_code error;
    // The checks come before the boot, so a directory that cannot be used stops the command with
    // no board running. A path that is missing or cannot be examined also counts as not a
    // directory.
    if (!fs::is_directory(options.Directory, error)) {
        throw CommandFailure{EFI_NOT_FOUND, options.Directory, "not a directory to mount on"};
    }
    // With an error_code, is_empty returns false on failure, so a directory that cannot be read is
    // refused like a full one unless forced.
    if (!options.Force && !fs::is_empty(options.Directory, error)) {
        throw CommandFailure{EFI_ACCESS_DENIED, options.Directory,
                             "not empty: the view would hide its files while mounted (--force mounts over them)"};
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        throw CommandFailure{EFI_UNSUPPORTED, options.Directory, "/dev/fuse is not available on this machine"};
    }
    std::unique_ptr<host::Board> board = BootBoard(global, flash, out);
    // The view works through the board's own SMI client, so the board, declared before it, must
    // outlive it.
    EfivarfsView view(Caller(global, *board));
    MountHooks hooks;
    // Both hooks capture locals by reference, so they must not be called after this function
    // returns. std::endl flushes the line, so it is seen while serving goes on.
    hooks.Mounted = [&] {
        out.Text([&](std::ostream& o) {
            o << "serving the variables of " << flash << " at " << options.Directory
              << " (umount it, or send SIGTERM, to power the board off)" << std::endl;
        });
    };
    // Answers as FUSE callbacks do, with 0 or a negated errno. The CommandFailure is caught here
    // and becomes -EIO, so a failed save reaches the hook's caller as an error code and not as an
    // exception.
    hooks.Save = [&] {
        try {
            SaveFlashNow(*board);
            return 0;
        } catch (const CommandFailure&) {
            return -EIO;
        }
    };
    // Serves until the directory is unmounted or the process is told to stop, so PowerOff comes
    // after the view has been used; an empty string means success.
    std::string failure = ServeEfivarfs(view, options.Directory, hooks);
    if (!failure.empty()) {
        throw CommandFailure{EFI_DEVICE_ERROR, options.Directory, failure};
    }
    PowerOff(*board, global, out);
    out.Emit("mount_point", options.Directory, [&](std::ostream& o) {
        o << "unmounted " << options.Directory << "; the board is off\n";
    });
    return EFI_SUCCESS;
}

EFI_STATUS RunExport(const GlobalOptions& global, const ExportOptions& options, Output& out)
{
    const std::string& flash = RequireFlash(global);
    std::error_code error;
    // An existing directory is no error, and files already in it stay unless an exported variable
    // has the same file name.
    fs::create_directories(options.Directory, error);
    if (error) {
        throw CommandFailure{EFI_ACCESS_DENIED, options.Directory, error.message()};
    }
    std::unique_ptr<host::Board> board = BootBoard(global, flash, out);
    std::vector<Variable> variables = EnumerateThroughSmi(Caller(global, *board));
    // The variables are all in the vector by now, so the board is shut down before any file is
    // written and a full disk cannot get in the way of its power-off.
    PowerOff(*board, global, out);
    for (const Variable& variable : variables) {
        // A variable that could not be read is warned about and skipped; a file that cannot be
        // written, by contrast, ends the export.
        if (EFI_ERROR(variable.Status)) {
            out.Warning(VariableIdText(variable.Name, variable.Guid) + ": " + StatusText(variable.Status) +
                        "; not exported");
            continue;
        }
        fs::path file = fs::path(options.Directory) / EfivarfsFileName({variable.Name, variable.Guid});
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        // The attributes go in front of the data, in the four bytes import expects: 5 data bytes
        // make a file of 9.
        std::vector<uint8_t> content = EfivarfsContent(variable.Attributes, variable.Data);
        stream.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        // Closing flushes the buffer, so a write error that only appears then, such as a full
        // disk, is still caught by the test below.
        stream.close();
        if (!stream) {
            throw CommandFailure{EFI_DEVICE_ERROR, file.string(), "cannot write"};
        }
    }
    out.Emit("directory", options.Directory, nullptr);
    out.Emit("variables", VariablesJson(variables), [&](std::ostream& o) {
        o << "exported " << variables.size() << " variables to " << options.Directory << "\n";
    });
    return EFI_SUCCESS;
}

CommandRun DeclareMount(CLI::App& command)
{
    auto options = std::make_shared<MountOptions>();
    command.add_option("directory", options->Directory, "Empty directory to mount on")->required();
    command.add_flag("--force", options->Force, "Mount over a directory that is not empty (its files are hidden)");
    return [options](const GlobalOptions& global, Output& out) { return RunMount(global, *options, out); };
}

CommandRun DeclareExport(CLI::App& command)
{
    auto options = std::make_shared<ExportOptions>();
    command.add_option("directory", options->Directory, "Directory (created when missing)")->required();
    return [options](const GlobalOptions& global, Output& out) { return RunExport(global, *options, out); };
}

} // namespace

const Command kMountCommand{"mount",
                            "Serve the booted board's variables as an efivarfs file system on DIR (FUSE; --flash)",
                            DeclareMount};
const Command kExportCommand{"export", "Write every variable to DIR as efivarfs files (Name-GUID: attributes + data)",
                             DeclareExport};

} // namespace varsim
