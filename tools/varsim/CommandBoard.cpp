// The commands that change or measure a booted board's variables: each boots
// the board from the flash file, sends one request through the variable SMI
// and powers the board off, which writes the flash back.
#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/image/GuidText.h"
#include "tools/varsim/AttributeText.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/Output.h"

namespace varsim {

namespace {

const std::string& RequireFlash(const GlobalOptions& global, const char* command)
{
    if (!global.FlashPath) {
        throw CommandFailure{EFI_INVALID_PARAMETER, command, "needs --flash FILE"};
    }
    return *global.FlashPath;
}

std::vector<uint8_t> DataOption(const SetOptions& options)
{
    int sources = int(options.Data.has_value()) + int(options.String.has_value()) + int(options.File.has_value());
    if (sources != 1) {
        throw CommandFailure{EFI_INVALID_PARAMETER, options.Variable, "give exactly one of --data, --string, --file"};
    }
    if (options.Data) {
        return ParseHexBytes(*options.Data);
    }
    if (options.String) {
        std::vector<uint8_t> bytes(options.String->begin(), options.String->end());
        bytes.push_back(0); // as PlatformLang and Lang hold their text
        return bytes;
    }
    std::ifstream in(*options.File, std::ios::binary);
    if (!in) {
        throw CommandFailure{EFI_NOT_FOUND, *options.File, "cannot open"};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void PrintStatus(const GlobalOptions& global, const char* command, const VariableId& id, uint32_t attributes,
                 size_t size, EFI_STATUS status, std::ostream& out)
{
    if (global.Json) {
        nlohmann::ordered_json result = {{"command", command},
                                         {"name", Ucs2ToUtf8(id.Name)},
                                         {"guid", host::FormatGuid(id.Guid)},
                                         {"attributes", AttributeNames(attributes)},
                                         {"size", size},
                                         {"status", StatusText(status)}};
        PrintJson(out, result);
    } else {
        out << command << " " << VariableIdText(id.Name, id.Guid) << ": " << StatusText(status)
            << "\n";
    }
}

} // namespace

uint32_t AttributesOption(const std::string& text)
{
    std::optional<uint32_t> attributes = ParseAttributes(text);
    if (!attributes) {
        throw CommandFailure{EFI_INVALID_PARAMETER, text, "expected NV,BS,RT,HR,AW,AT,AP or a number"};
    }
    return *attributes;
}

// Hex digits, two per byte; spaces and colons between them are ignored.
std::vector<uint8_t> ParseHexBytes(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw CommandFailure{EFI_INVALID_PARAMETER, text, "not hex"};
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        throw CommandFailure{EFI_INVALID_PARAMETER, text, "odd number of hex digits"};
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

void RunSet(const GlobalOptions& global, const SetOptions& options, std::ostream& out)
{
    const std::string& flash = RequireFlash(global, "set");
    VariableId id = ParseVariableTarget(options.Variable, options.Guid);
    uint32_t attributes = AttributesOption(options.Attributes);
    std::vector<uint8_t> data = DataOption(options);
    std::unique_ptr<host::Board> board = BootBoard(flash);
    EFI_STATUS status = Caller(*board).SetVariable(id.Name, id.Guid, attributes, data);
    board->PowerOff();
    if (EFI_ERROR(status)) {
        throw CommandFailure{status, options.Variable, ""};
    }
    PrintStatus(global, "set", id, attributes, data.size(), status, out);
}

void RunDelete(const GlobalOptions& global, const DeleteOptions& options, std::ostream& out)
{
    const std::string& flash = RequireFlash(global, "delete");
    VariableId id = ParseVariableTarget(options.Variable, options.Guid);
    std::unique_ptr<host::Board> board = BootBoard(flash);
    // No data and no attributes: the variable goes, whatever it held.
    EFI_STATUS status = Caller(*board).SetVariable(id.Name, id.Guid, 0, {});
    board->PowerOff();
    if (EFI_ERROR(status)) {
        throw CommandFailure{status, options.Variable, ""};
    }
    PrintStatus(global, "delete", id, 0, 0, status, out);
}

void RunQuery(const GlobalOptions& global, const QueryOptions& options, std::ostream& out)
{
    const std::string& flash = RequireFlash(global, "query");
    uint32_t attributes = AttributesOption(options.Attributes);
    std::unique_ptr<host::Board> board = BootBoard(flash);
    host::SmiQueryReply reply = Caller(*board).QueryVariableInfo(attributes);
    board->PowerOff();
    if (EFI_ERROR(reply.Status)) {
        throw CommandFailure{reply.Status, options.Attributes, ""};
    }
    if (global.Json) {
        PrintJson(out, {{"command", "query"},
                        {"attributes", AttributeNames(attributes)},
                        {"maximum_storage", reply.MaximumVariableStorageSize},
                        {"remaining_storage", reply.RemainingVariableStorageSize},
                        {"maximum_variable_size", reply.MaximumVariableSize},
                        {"status", StatusText(reply.Status)}});
    } else {
        out << "attributes: " << AttributesToText(attributes) << "\n"
            << "maximum storage: " << reply.MaximumVariableStorageSize << "\n"
            << "remaining storage: " << reply.RemainingVariableStorageSize << "\n"
            << "maximum variable size: " << reply.MaximumVariableSize << "\n"
            << "status: " << StatusText(reply.Status) << "\n";
    }
}

} // namespace varsim
