// import: a directory of efivarfs files (an export, perhaps changed by the
// OS's tools) written back to the board. Only what differs from the store is
// written, so an export imported unchanged writes nothing, and the variables
// the firmware itself keeps (volatile, read-only, published at boot) are not
// fought over. Files that cannot be variables are named and left alone.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include <CLI/CLI.hpp>

#include "platform/Memory.h"
#include "platform/VariableAttributes.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/EfivarfsView.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/RefusalText.h"

namespace varsim {

namespace {

namespace fs = std::filesystem;

// What import did with one file, or with a variable that has none.
struct ImportResult {
    // The bare file name; for a deletion, the name the variable's file would have had.
    std::string File;
    std::string Action; // written, unchanged, deleted, refused, ignored
    EFI_STATUS Status = EFI_SUCCESS;
    std::string Reason;
};

// FirstRefusal becomes the command's return value; later refusals only raise the count.
struct ImportCounts {
    size_t Written = 0, Unchanged = 0, Deleted = 0, Refused = 0, Ignored = 0;
    EFI_STATUS FirstRefusal = EFI_SUCCESS;
};

// Why a directory entry cannot be a variable file; empty when it can.
std::string IgnoredBecause(const fs::directory_entry& entry)
{
    // The error_code overloads return false instead of throwing, so an entry that cannot be
    // examined falls through to "not a regular file".
    std::error_code error;
    if (entry.is_directory(error)) {
        return "a directory (import does not descend)";
    }
    if (!entry.is_regular_file(error)) {
        return "not a regular file";
    }
    if (!ParseEfivarfsFileName(entry.path().filename().string())) {
        return "not named Name-GUID";
    }
    return "";
}

// Decides whether a write can be skipped: the read must have succeeded, and attributes, length and
// bytes must all match. A file with the append attribute never counts as unchanged, because
// writing it adds its data to what is stored. With attributes 7 and data 01 02 stored, a file of 7
// and 01 02 is skipped, while 7 and 01 is written.
bool Unchanged(const Variable& stored, uint32_t attributes, std::span<const uint8_t> data)
{
    return !EFI_ERROR(stored.Status) && (attributes & EFI_VARIABLE_APPEND_WRITE) == 0 &&
           stored.Attributes == attributes && std::equal(data.begin(), data.end(), stored.Data.begin(), stored.Data.end());
}

// Writes one variable file when it differs from what the board holds.
ImportResult ImportFile(host::Board& board, host::VariableSmiClient& caller, const fs::path& path,
                        const VariableId& id)
{
    // Starts out as a refusal, so the early returns below only have to add what they know;
    // EFI_INVALID_PARAMETER stays for a file too short to hold its attributes.
    ImportResult result{path.filename().string(), "refused", EFI_INVALID_PARAMETER, ""};
    std::vector<uint8_t> content;
    try {
        // A file that is too large or cannot be read throws here; the failure becomes this file's
        // result, so the import goes on with the next one.
        content = ReadBoundedFile(path.string(), 4 + kMaxSetVariableData,
                                  "larger than its 4 attribute bytes and the most data SetVariable takes");
    } catch (const CommandFailure& failure) {
        result.Status = failure.Status;
        result.Reason = failure.Reason;
        return result;
    }
    // Must come before the load and the subtraction below: with 3 bytes, size() - 4 would wrap
    // around to a huge length. Exactly 4 bytes pass, with empty data.
    if (content.size() < 4) {
        result.Reason = "shorter than its 4 attribute bytes";
        return result;
    }
    const uint32_t attributes = Load32(content.data());
    std::span<const uint8_t> data(content.data() + 4, content.size() - 4);
    if (Unchanged(ReadThroughSmi(caller, id), attributes, data)) {
        return {result.File, "unchanged", EFI_SUCCESS, ""};
    }
    // Created after the comparison read, so that only the write falls under it.
    RefusalWatch watch(board);
    result.Status = caller.SetVariable(id.Name, id.Guid, attributes, data);
    if (EFI_ERROR(result.Status)) {
        result.Reason = watch.Reason(id, &caller);
        return result;
    }
    result.Action = "written";
    return result;
}

// Deletes through SetVariable with no attributes and no data, UEFI's form of a deletion. The
// driver may still refuse, in which case the result changes from deleted to refused.
ImportResult DeleteMissing(host::Board& board, host::VariableSmiClient& caller, const VariableId& id)
{
    RefusalWatch watch(board);
    ImportResult result{EfivarfsFileName(id), "deleted", caller.SetVariable(id.Name, id.Guid, 0, {}), ""};
    if (EFI_ERROR(result.Status)) {
        result.Action = "refused";
        result.Reason = watch.Reason(id, &caller);
    }
    return result;
}

void Report(const ImportResult& result, ImportCounts& counts, Output& out)
{
    size_t* count = result.Action == "written"     ? &counts.Written
                    : result.Action == "unchanged" ? &counts.Unchanged
                    : result.Action == "deleted"   ? &counts.Deleted
                    : result.Action == "ignored"   ? &counts.Ignored
                                                   : &counts.Refused;
    ++*count;
    if (result.Action == "refused" && counts.FirstRefusal == EFI_SUCCESS) {
        counts.FirstRefusal = result.Status;
    }
    json item = {{"file", result.File}, {"action", result.Action}, {"status", StatusText(result.Status)}};
    if (!result.Reason.empty()) {
        item["reason"] = result.Reason;
    }
    out.EmitItem("files", item, [&](std::ostream& o) {
        if (result.Action == "unchanged") {
            return; // the summary counts them
        }
        o << result.File << ": " << result.Action;
        if (result.Action == "refused") {
            o << ": " << StatusText(result.Status);
        }
        o << (result.Reason.empty() ? "" : ": " + result.Reason) << "\n";
    });
}

struct ImportOptions {
    std::string Directory;
    bool DeleteMissing = false; // delete the variables that have no file in Directory
};

EFI_STATUS RunImport(const GlobalOptions& global, const ImportOptions& options, Output& out)
{
    const std::string& flash = RequireFlash(global);
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(options.Directory, error)) {
        entries.push_back(entry);
    }
    // Checked before the board boots, so a directory that cannot be opened stops the command with
    // no board started.
    if (error) {
        throw CommandFailure{EFI_NOT_FOUND, options.Directory, error.message()};
    }
    // Directory order is unspecified; sorting makes the order of writes, the report and the choice
    // of first refusal repeatable.
    std::sort(entries.begin(), entries.end());

    std::unique_ptr<host::Board> board = BootBoard(global, flash, out);
    host::VariableSmiClient& caller = Caller(global, *board);
    ImportCounts counts;
    // Names of the files that could be variables, including refused and unchanged ones: a file
    // whose write fails still protects its variable from --delete-missing.
    std::set<std::string> files;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (std::string why = IgnoredBecause(entry); !why.empty()) {
            Report({name, "ignored", EFI_SUCCESS, why}, counts, out);
            continue;
        }
        files.insert(name);
        // The parse cannot come back empty: IgnoredBecause has already parsed the same name. A
        // refusal is only reported, so one bad file does not stop the rest.
        Report(ImportFile(*board, caller, entry.path(), *ParseEfivarfsFileName(name)), counts, out);
        SaveFlashNow(*board); // imported means in the flash file
    }
    if (options.DeleteMissing) {
        // Enumerated after the files are written, so it sees the store as the import left it.
        // Variables the driver will not delete are tried as well and show up as refused.
        for (const Variable& variable : EnumerateThroughSmi(caller)) {
            const VariableId id{variable.Name, variable.Guid};
            if (files.count(EfivarfsFileName(id)) == 0) {
                Report(DeleteMissing(*board, caller, id), counts, out);
                SaveFlashNow(*board);
            }
        }
    }
    PowerOff(*board, global, out);
    out.Emit("summary",
             {{"written", counts.Written}, {"unchanged", counts.Unchanged}, {"deleted", counts.Deleted},
              {"refused", counts.Refused}, {"ignored", counts.Ignored}},
             [&](std::ostream& o) {
                 o << "import " << options.Directory << ": " << counts.Written << " written, " << counts.Unchanged
                   << " unchanged, " << counts.Deleted << " deleted, " << counts.Refused << " refused, "
                   << counts.Ignored << " ignored\n";
             });
    // One refused file or deletion makes the whole command return that status, even though the
    // other changes were carried out.
    return counts.FirstRefusal;
}

CommandRun DeclareImport(CLI::App& command)
{
    auto options = std::make_shared<ImportOptions>();
    command.add_option("directory", options->Directory, "Directory of Name-GUID files")->required();
    command.add_flag("--delete-missing", options->DeleteMissing, "Delete the variables that have no file in DIR");
    return [options](const GlobalOptions& global, Output& out) { return RunImport(global, *options, out); };
}

} // namespace

const Command kImportCommand{"import",
                             "Write back the efivarfs-style Name-GUID files of DIR that differ from the board (--flash)",
                             DeclareImport};

} // namespace varsim
