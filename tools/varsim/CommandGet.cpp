#include "host/image/GuidText.h"
#include "host/store/StoreSession.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Decode.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/ImageReads.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/Reasons.h"
#include "tools/varsim/VariableOutput.h"

namespace varsim {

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

EFI_STATUS RunGet(const GlobalOptions& global, const GetOptions& options, Output& out)
{
    VariableId id = ParseVariableTarget(options.Variable, options.Guid);
    Variable value;
    std::string reason;
    if (global.FlashPath) {
        std::unique_ptr<host::Board> board = BootBoard(global, *global.FlashPath, out);
        value = ReadThroughSmi(Caller(global, *board), id);
        reason = ReadFailureReason(id, value.Status);
        PowerOff(*board, global, out); // start-up may have written the part
    } else {
        StoreImage image = LoadImageOption(global.ImagePath, out);
        host::StoreSession session(std::move(image.Bytes));
        value = ReadFromImage(id);
        reason = ReadFailureReason(id, value.Status);
    }
    if (EFI_ERROR(value.Status)) {
        throw CommandFailure{value.Status, options.Variable, reason};
    }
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

} // namespace varsim
