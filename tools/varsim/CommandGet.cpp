#include "host/image/GuidText.h"
#include "host/store/StoreSession.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/Output.h"
#include "varstore/store/VariableRead.h"

namespace varsim {

VariableId ParseVariableTarget(const std::string& variable, const std::optional<std::string>& guidText)
{
    std::optional<VariableId> id;
    if (guidText) {
        std::optional<std::u16string> name = ParseVariableName(variable);
        std::optional<EFI_GUID> guid = host::ParseGuid(*guidText);
        if (!guid) {
            throw CommandFailure{EFI_INVALID_PARAMETER, *guidText, "not a GUID"};
        }
        if (name) {
            id = VariableId{*name, *guid};
        }
    } else {
        id = ParseVariableId(variable);
    }
    if (!id) {
        throw CommandFailure{EFI_INVALID_PARAMETER, variable, "expected NAME-GUID or NAME --guid GUID"};
    }
    return *id;
}

namespace {

// GetVariable twice, as a caller that does not know the size does: once with
// no buffer to learn it, once with a buffer of that size.
VariableValue ReadVariable(const VariableId& id, const std::string& subject)
{
    VariableValue value;
    value.Name = id.Name;
    value.Guid = id.Guid;
    std::u16string name = id.Name;
    EFI_GUID guid = id.Guid;
    UINTN size = 0;
    EFI_STATUS status = GetVariable(name.data(), &guid, &value.Attributes, &size, nullptr);
    if (status == EFI_BUFFER_TOO_SMALL) {
        value.Data.resize(size);
        status = GetVariable(name.data(), &guid, &value.Attributes, &size, value.Data.data());
    }
    if (EFI_ERROR(status)) {
        throw CommandFailure{status, subject, ""};
    }
    value.Data.resize(size);
    return value;
}

} // namespace

void RunGet(const GlobalOptions& global, const GetOptions& options, std::ostream& out)
{
    VariableId id = ParseVariableTarget(options.Variable, options.Guid);
    VariableValue value;
    if (global.FlashPath) {
        std::unique_ptr<host::Board> board = BootBoard(*global.FlashPath);
        value = ReadThroughSmi(Caller(*board), id, options.Variable);
        board->PowerOff(); // start-up may have written the part
    } else {
        StoreImage image = LoadStoreImage(global.ImagePath);
        host::StoreSession session(std::move(image.Bytes));
        value = ReadVariable(id, options.Variable);
    }
    if (options.RawFile) {
        WriteFile(*options.RawFile, value.Data);
        value.RawFile = options.RawFile;
    }
    if (global.Json) {
        PrintJson(out, VariableToJson(value));
    } else {
        PrintVariableText(out, value);
    }
}

} // namespace varsim
