#include "host/image/GuidText.h"
#include "host/store/StoreSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/Output.h"
#include "varstore/store/VariableRead.h"

namespace varsim {

namespace {

VariableId ParseTarget(const GetOptions& options)
{
    std::optional<VariableId> id;
    if (options.Guid) {
        std::optional<std::u16string> name = ParseVariableName(options.Variable);
        std::optional<EFI_GUID> guid = host::ParseGuid(*options.Guid);
        if (!guid) {
            throw CommandFailure{EFI_INVALID_PARAMETER, *options.Guid, "not a GUID"};
        }
        if (name) {
            id = VariableId{*name, *guid};
        }
    } else {
        id = ParseVariableId(options.Variable);
    }
    if (!id) {
        throw CommandFailure{EFI_INVALID_PARAMETER, options.Variable, "expected NAME-GUID or NAME --guid GUID"};
    }
    return *id;
}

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
    VariableId id = ParseTarget(options);
    StoreImage image = LoadStoreImage(global.ImagePath);
    host::StoreSession session(std::move(image.Bytes));
    VariableValue value = ReadVariable(id, options.Variable);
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
