/*
 * Shows one variable, read either through a booted board (--flash) or from a store image. The
 * command line is first reduced to a name and GUID, then one of the two paths reads the variable,
 * and both hand the result to the same report step, which puts out raw bytes, decoded fields or
 * text. A failed read never reaches the report: it is thrown as a CommandFailure carrying the
 * read's status. GetOnBoard works on a board its caller has already booted, so it neither boots
 * nor powers off.
 */
#include <memory>

#include <CLI/CLI.hpp>

#include "host/image/GuidText.h"
#include "host/store/StoreSession.h"
#include "tools/varsim/BoardCommands.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Decode.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/ImageReads.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/RefusalText.h"
#include "tools/varsim/VariableOutput.h"

namespace varsim {

// With a separate GUID the whole of variable is the name; without one, name and GUID are both
// parsed out of it. A bad GUID is reported before a bad name, and the id returned has a non-empty
// name.
VariableId ParseVariableTarget(const std::string& variable, const std::optional<std::string>& guidText)
{
    std::optional<VariableId> id;
    if (guidText) {
        std::optional<std::u16string> name = ParseVariableName(variable);
        std::optional<EFI_GUID> guid = ParseGuidOrAlias(*guidText);
        if (!guid) {
            throw UsageFailure(*guidText, "not a GUID");
        }
        if (name) {
            id = VariableId{*name, *guid};
        }
    } else {
        id = ParseVariableId(variable);
    }
    if (!id) {
        throw UsageFailure(variable, "expected NAME-GUID, GUID-NAME, NAME-ALIAS or NAME --guid GUID");
    }
    if (id->Name.empty()) {
        throw UsageFailure(variable, "a variable name cannot be empty");
    }
    return *id;
}

namespace {

// The data to a file (- for standard output) or, decoded where the OS's
// tools know the variable, as text and JSON.
EFI_STATUS ReportVariable(const Variable& value, const GetOptions& options, Output& out)
{
    // Raw data for standard output ends the report here, so no text or JSON mixes with the bytes.
    if (options.RawFile && *options.RawFile == "-") {
        out.Raw(value.Data);
        return EFI_SUCCESS;
    }
    if (options.RawFile) {
        WriteFile(*options.RawFile, value.Data);
        out.Emit("raw_file", *options.RawFile, nullptr);
    }
    std::optional<Decoded> decoded = DecodeVariable(value);
    if (decoded) {
        out.Emit("decoded", decoded->Fields, nullptr);
    }
    out.Emit("variable", VariableJson(value), [&](std::ostream& o) {
        if (decoded) {
            o << decoded->Text;
        }
        PrintVariableText(o, value, !options.RawFile);
        if (options.RawFile) {
            o << "data written to " << *options.RawFile << "\n";
        }
    });
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS GetOnBoard(host::Board& board, const GlobalOptions& global, const VariableId& id,
                      const GetOptions& options, Output& out)
{
    // Set up before the read, so that it covers the refusal it is later asked to explain.
    RefusalWatch watch(board);
    Variable value = ReadThroughSmi(Caller(global, board), id);
    if (EFI_ERROR(value.Status)) {
        // A read the power cut short (in a script) was not refused: no reason to give.
        throw CommandFailure{value.Status, options.Variable,
                             board.Flash().PowerLost() ? "" : ReadFailureReason(watch.Reason(id), value.Status)};
    }
    return ReportVariable(value, options, out);
}

namespace {

EFI_STATUS RunGet(const GlobalOptions& global, const GetOptions& options, Output& out)
{
    VariableId id = ParseVariableTarget(options.Variable, options.Guid);
    if (global.FlashPath) {
        return OnBootedBoard(global, out, false,
                             [&](host::Board& board) { return GetOnBoard(board, global, id, options, out); });
    }
    StoreImage image = LoadImageOption(global.ImagePath, out);
    // Has to stay open across the read: ReadFromImage gets only the id and depends on the store
    // opened here.
    host::StoreSession session(std::move(image.Bytes));
    Variable value = ReadFromImage(id);
    if (EFI_ERROR(value.Status)) {
        throw CommandFailure{value.Status, options.Variable, ReadFailureReason("", value.Status)};
    }
    return ReportVariable(value, options, out);
}

CommandRun DeclareGet(CLI::App& command)
{
    // CLI11 fills these fields when it parses, after this function has returned; the shared
    // pointer keeps them alive for that and for the run.
    auto options = std::make_shared<GetOptions>();
    command.add_option("variable", options->Variable, "NAME-GUID, or NAME together with --guid")->required();
    command.add_option("--guid", options->Guid, "Vendor GUID in registry format");
    command.add_option("--raw", options->RawFile, "Write the data bytes to this file (- for standard output)");
    return [options](const GlobalOptions& global, Output& out) { return RunGet(global, *options, out); };
}

} // namespace

const Command kGetCommand{"get", "Show one variable: attributes, size and data", DeclareGet};

} // namespace varsim
