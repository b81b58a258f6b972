// The OS's view of the board's variables: mounted as an efivarfs-compatible
// file system, or copied to and from a plain directory of the same layout.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "host/image/GuidText.h"
#include "platform/Memory.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/EfivarfsView.h"
#include "tools/varsim/Mount.h"
#include "tools/varsim/Reasons.h"
#include "tools/varsim/VariableOutput.h"

namespace varsim {

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw CommandFailure{EFI_NOT_FOUND, path.string(), "cannot open"};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

EFI_STATUS RunMount(const GlobalOptions& global, const MountOptions& options, Output& out)
{
    const std::string& flash = RequireFlash(global);
    std::error_code error;
    if (!fs::is_directory(options.Directory, error)) {
        throw CommandFailure{EFI_NOT_FOUND, options.Directory, "not a directory to mount on"};
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        throw CommandFailure{EFI_UNSUPPORTED, options.Directory, "/dev/fuse is not available on this machine"};
    }
    std::unique_ptr<host::Board> board = BootBoard(global, flash, out);
    EfivarfsView view(Caller(global, *board));
    MountHooks hooks;
    hooks.Mounted = [&] {
        out.Text([&](std::ostream& o) {
            o << "serving the variables of " << flash << " at " << options.Directory
              << " (umount it, or send SIGTERM, to power the board off)" << std::endl;
        });
    };
    hooks.Sync = [&] {
        try {
            board->SaveFlash();
            return 0;
        } catch (const std::exception&) {
            return -EIO;
        }
    };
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

EFI_STATUS RunExport(const GlobalOptions& global, const DirectoryOptions& options, Output& out)
{
    const std::string& flash = RequireFlash(global);
    std::error_code error;
    fs::create_directories(options.Directory, error);
    if (error) {
        throw CommandFailure{EFI_ACCESS_DENIED, options.Directory, error.message()};
    }
    std::unique_ptr<host::Board> board = BootBoard(global, flash, out);
    std::vector<Variable> variables = EnumerateThroughSmi(Caller(global, *board));
    PowerOff(*board, global, out);
    for (const Variable& variable : variables) {
        if (EFI_ERROR(variable.Status)) {
            out.Warning(VariableIdText(variable.Name, variable.Guid) + ": " + StatusText(variable.Status) +
                        "; not exported");
            continue;
        }
        fs::path file = fs::path(options.Directory) / EfivarfsFileName({variable.Name, variable.Guid});
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        std::vector<uint8_t> content = EfivarfsContent(variable.Attributes, variable.Data);
        stream.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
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

EFI_STATUS RunImport(const GlobalOptions& global, const DirectoryOptions& options, Output& out)
{
    const std::string& flash = RequireFlash(global);
    std::error_code error;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(options.Directory, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    if (error) {
        throw CommandFailure{EFI_NOT_FOUND, options.Directory, error.message()};
    }
    std::sort(files.begin(), files.end());

    std::unique_ptr<host::Board> board = BootBoard(global, flash, out);
    host::VariableSmiClient& caller = Caller(global, *board);
    EFI_STATUS first = EFI_SUCCESS;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        std::optional<VariableId> id = ParseEfivarfsFileName(name);
        std::vector<uint8_t> content = ReadWhole(file);
        json result = {{"file", name}};
        EFI_STATUS status = EFI_INVALID_PARAMETER;
        std::string reason;
        if (!id) {
            reason = "not named Name-GUID";
        } else if (content.size() < 4) {
            reason = "shorter than its 4 attribute bytes";
        } else {
            const uint32_t attributes = Load32(content.data());
            std::span<const uint8_t> data(content.data() + 4, content.size() - 4);
            status = caller.SetVariable(id->Name, id->Guid, attributes, data);
            if (EFI_ERROR(status)) {
                reason = WriteRefusalReason({{*id, attributes, data}, status, &caller});
            }
        }
        result["status"] = StatusText(status);
        if (EFI_ERROR(status)) {
            result["reason"] = reason;
            if (first == EFI_SUCCESS) {
                first = status;
            }
        }
        out.EmitItem("files", result, [&](std::ostream& o) {
            o << name << ": " << StatusText(status) << (reason.empty() ? "" : ": " + reason) << "\n";
        });
    }
    PowerOff(*board, global, out);
    return first;
}

} // namespace varsim
