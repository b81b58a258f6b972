// The commands that make a board or change or measure its variables: init,
// set, delete and query. Each boots the board from the flash file, sends one
// request through the variable SMI and powers the board off, which writes
// the flash back; the request on the booted board (WriteOnBoard,
// QueryOnBoard) is also what the script lines of the same names run.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/varsim/AttributeText.h"
#include "tools/varsim/BoardCommands.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/RefusalText.h"
#include "tools/varsim/VariableOutput.h"

namespace varsim {

std::vector<uint8_t> SetData(const SetOptions& options)
{
    // Each has_value() counts as 1, so the sum is 1 for a single source only. No source gives 0,
    // --data with --string gives 2, and both are usage failures. A source given with empty text
    // still counts as given.
    int sources = int(options.Data.has_value()) + int(options.String.has_value()) + int(options.File.has_value()) +
                  int(options.Utf16.has_value());
    if (sources != 1) {
        throw UsageFailure(options.Variable, "give exactly one of --data, --string, --utf16, --file");
    }
    if (options.Data) {
        return ParseHexBytes(*options.Data);
    }
    if (options.String) {
        // A set top bit marks a byte outside ASCII, so accented letters typed in UTF-8 are refused
        // here rather than stored in an encoding the variable's reader may not expect.
        if (std::any_of(options.String->begin(), options.String->end(), [](char c) { return (c & 0x80) != 0; })) {
            throw UsageFailure(*options.String,
                               "not ASCII: --string stores ASCII text with a NUL (--utf16 stores UCS-2, --data bytes)");
        }
        std::vector<uint8_t> bytes(options.String->begin(), options.String->end());
        bytes.push_back(0); // as PlatformLang and Lang hold their text
        return bytes;
    }
    if (options.Utf16) {
        // The conversion is the one used for variable names, so this text follows the same rules
        // as a name.
        std::optional<std::u16string> text = ParseVariableName(*options.Utf16);
        if (!text) {
            throw UsageFailure(*options.Utf16, "not text that UCS-2 can hold");
        }
        std::vector<uint8_t> bytes;
        // Each UCS-2 unit goes out low byte first, and the added u'\0' makes two zero bytes at the
        // end: "Hi" becomes 48 00 69 00 00 00.
        for (char16_t c : *text + u'\0') {
            bytes.push_back(uint8_t(c));
            bytes.push_back(uint8_t(c >> 8));
        }
        return bytes;
    }
    // File is the one source left: the count above let exactly one through, and the other three
    // have returned.
    return ReadBoundedFile(*options.File, kMaxSetVariableData,
                           "SetVariable takes at most " + std::to_string(kMaxSetVariableData) + " bytes of data");
}

uint32_t AttributesOption(const std::string& text)
{
    // One unknown word fails the whole text; UnknownAttributeWord then supplies the word for the
    // message.
    std::optional<uint32_t> attributes = ParseAttributes(text);
    if (!attributes) {
        throw UsageFailure(UnknownAttributeWord(text), "not an attribute: expected NV,BS,RT,HR,AW,AT,AP or a number");
    }
    return *attributes;
}

// Hex digits, two per byte, after an optional 0x; spaces and colons between
// them are ignored.
std::vector<uint8_t> ParseHexBytes(const std::string& text)
{
    std::string_view rest = text;
    // The prefix is dropped at the very start only, so a space before 0x leaves the x to be
    // refused as not hex.
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        rest.remove_prefix(2);
    }
    // Digits are gathered first and paired afterwards, so a separator may fall even inside a pair:
    // "0x01:2 3" gives the digits 0123 and the bytes 01 23. Text without digits gives an empty
    // vector, not an error.
    std::string digits;
    for (char c : rest) {
        if (c == ' ' || c == ':' || c == '\t') {
            continue;
        }
        // The cast keeps a char with its top bit set from reaching isxdigit as a negative value,
        // for which the function is undefined.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw UsageFailure(text, "not hex");
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        throw UsageFailure(text, "odd number of hex digits");
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // The slice is two checked hex digits, so stoul cannot fail and the value is at most 0xFF,
        // which fits the byte.
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

VariableWrite SetRequest(const SetOptions& options)
{
    // Braces evaluate left to right, so with several bad options the target is reported before the
    // attributes, and those before the data.
    return {ParseVariableTarget(options.Variable, options.Guid), AttributesOption(options.Attributes),
            SetData(options)};
}

// Gives the same type as SetRequest, so a delete goes through WriteOnBoard like a set: in UEFI,
// SetVariable with a data size of zero deletes the variable.
VariableWrite DeleteRequest(const DeleteOptions& options)
{
    // No data and no attributes: the variable goes, whatever it held.
    return {ParseVariableTarget(options.Variable, options.Guid), 0, {}};
}

EFI_STATUS WriteOnBoard(host::Board& board, const GlobalOptions& global, const std::string& subject,
                        const VariableWrite& write, Output& out)
{
    host::VariableSmiClient& caller = Caller(global, board);
    // Made before SetVariable, so that the watch is in place while the request runs; Reason is
    // asked only after a failure.
    RefusalWatch watch(board);
    EFI_STATUS status = caller.SetVariable(write.Id.Name, write.Id.Guid, write.Attributes, write.Data);
    if (EFI_ERROR(status)) {
        // A request the power cut short (in a script) was not refused: no reason to give.
        throw CommandFailure{status, subject, board.Flash().PowerLost() ? "" : watch.Reason(write.Id, &caller)};
    }
    // Reading back through the same caller shows what the store now holds, not what was asked:
    // after an append, the whole variable and not just the added piece. After a delete the read
    // ends in EFI_NOT_FOUND, which ReadThroughSmi puts in the result, so the command does not fail
    // on it.
    Variable after = ReadThroughSmi(caller, write.Id);
    out.Emit("variable", VariableJson(after), [&](std::ostream& o) {
        o << out.Command() << " " << VariableIdText(write.Id.Name, write.Id.Guid) << ": " << StatusText(status)
          << "\n";
    });
    return status;
}

EFI_STATUS QueryOnBoard(host::Board& board, const GlobalOptions& global, uint32_t attributes,
                        const std::string& subject, Output& out)
{
    host::SmiQueryReply reply = Caller(global, board).QueryVariableInfo(attributes);
    // The check stands before the first Emit, so a refused query gives no partial output.
    if (EFI_ERROR(reply.Status)) {
        throw CommandFailure{reply.Status, subject, ""};
    }
    out.Emit("attributes", AttributesJson(attributes),
             [&](std::ostream& o) { o << "attributes: " << AttributesToText(attributes) << "\n"; });
    out.Emit("maximum_storage", reply.MaximumVariableStorageSize,
             [&](std::ostream& o) { o << "maximum storage: " << reply.MaximumVariableStorageSize << "\n"; });
    out.Emit("remaining_storage", reply.RemainingVariableStorageSize,
             [&](std::ostream& o) { o << "remaining storage: " << reply.RemainingVariableStorageSize << "\n"; });
    out.Emit("maximum_variable_size", reply.MaximumVariableSize,
             [&](std::ostream& o) { o << "maximum variable size: " << reply.MaximumVariableSize << "\n"; });
    return EFI_SUCCESS;
}

namespace {

EFI_STATUS RunSet(const GlobalOptions& global, const SetOptions& options, Output& out)
{
    // The result is dropped, as the call is there to throw early. The request is also built before
    // the boot, so a mistake in the options is reported without powering on a board or touching
    // the flash file.
    RequireFlash(global);
    VariableWrite write = SetRequest(options);
    return OnBootedBoard(global, out, false,
                         [&](host::Board& board) { return WriteOnBoard(board, global, options.Variable, write, out); });
}

EFI_STATUS RunDelete(const GlobalOptions& global, const DeleteOptions& options, Output& out)
{
    RequireFlash(global);
    VariableWrite write = DeleteRequest(options);
    return OnBootedBoard(global, out, false,
                         [&](host::Board& board) { return WriteOnBoard(board, global, options.Variable, write, out); });
}

EFI_STATUS RunInit(const GlobalOptions& global, const std::optional<std::string>& file, Output& out)
{
    // Both may be given when they are the same string. The comparison is of text, so two spellings
    // of one path count as two files.
    if (file && global.FlashPath && *file != *global.FlashPath) {
        throw UsageFailure(*file, "init names one file: FILE or --flash FILE");
    }
    if (!file && !global.FlashPath) {
        throw UsageFailure("", "needs the flash file to make: varsim init FILE");
    }
    const std::string flash = file ? *file : *global.FlashPath;
    // The caller's options stay as they are; the copy gets Create, which lets an absent file past
    // the check in BootBoard, and Format, which allows a file without a store to be made over. The
    // rest carries over, so --read-only still holds.
    GlobalOptions fresh = global;
    fresh.Format = true;
    fresh.Create = true;
    // The boot goes to the OS whatever --phase says, so the new board has its first start behind
    // it when PowerOff saves it.
    std::unique_ptr<host::Board> board = BootBoard(fresh, flash, out, true);
    const bool rebuilt = Reported(*board, kDefaultsRebuiltCode);
    PowerOff(*board, fresh, out);
    // No text printer here, because the line for defaults_rebuilt already names the file.
    out.Emit("file", flash, nullptr);
    out.Emit("defaults_rebuilt", rebuilt, [&](std::ostream& o) {
        o << "made " << flash << " a factory-fresh board" << (rebuilt ? " (first boot: defaults rebuilt)" : "")
          << (global.ReadOnly ? ", not written (--read-only)" : "") << "\n";
    });
    return EFI_SUCCESS;
}

EFI_STATUS RunQuery(const GlobalOptions& global, const std::string& attributesText, Output& out)
{
    RequireFlash(global);
    // The typed text travels on beside the parsed number, so that a failed query can name what the
    // user wrote.
    uint32_t attributes = AttributesOption(attributesText);
    return OnBootedBoard(global, out, false, [&](host::Board& board) {
        return QueryOnBoard(board, global, attributes, attributesText, out);
    });
}

const char* const kVariableHelp = "NAME-GUID, or NAME together with --guid";
const char* const kGuidHelp = "Vendor GUID in registry format";

CommandRun DeclareInit(CLI::App& command)
{
    // CLI11 keeps a reference to the variable behind an option and fills it while parsing, after
    // this function has returned. The shared_ptr captured in the lambda keeps that storage alive
    // until the command runs; the other Declare functions rely on the same thing.
    auto file = std::make_shared<std::optional<std::string>>();
    command.add_option("file", *file, "Flash file to make");
    return [file](const GlobalOptions& global, Output& out) { return RunInit(global, *file, out); };
}

CommandRun DeclareSet(CLI::App& command)
{
    auto options = std::make_shared<SetOptions>();
    command.add_option("variable", options->Variable, kVariableHelp)->required();
    command.add_option("--guid", options->Guid, kGuidHelp);
    command.add_option("--attributes,--attrs", options->Attributes, "NV,BS,RT,HR,AW,AT,AP (AP: append) or hex")
        ->capture_default_str();
    // The parser accepts these four in any combination; SetData makes sure that exactly one was
    // given.
    command.add_option("--data", options->Data, "Data as hex bytes");
    command.add_option("--string", options->String, "Data as text, stored with a terminating NUL");
    command.add_option("--utf16", options->Utf16, "Data as text in UCS-2 (UTF-16LE), with a terminating NUL");
    command.add_option("--file", options->File,
                       "Data from a file (- for standard input), e.g. an authenticated payload as the OS tools write it");
    return [options](const GlobalOptions& global, Output& out) { return RunSet(global, *options, out); };
}

CommandRun DeclareDelete(CLI::App& command)
{
    auto options = std::make_shared<DeleteOptions>();
    command.add_option("variable", options->Variable, kVariableHelp)->required();
    command.add_option("--guid", options->Guid, kGuidHelp);
    return [options](const GlobalOptions& global, Output& out) { return RunDelete(global, *options, out); };
}

CommandRun DeclareQuery(CLI::App& command)
{
    // The default is text, so it goes through AttributesOption just as typed attributes do.
    auto attributes = std::make_shared<std::string>("NV,BS,RT");
    command.add_option("--attributes", *attributes, "NV,BS,RT,HR,... or hex")->capture_default_str();
    return [attributes](const GlobalOptions& global, Output& out) { return RunQuery(global, *attributes, out); };
}

} // namespace

const Command kInitCommand{"init", "Make FILE (or that of --flash) a factory-fresh board (its old contents go)",
                           DeclareInit};
const Command kSetCommand{"set", "SetVariable on the booted board (--flash)", DeclareSet};
const Command kDeleteCommand{"delete", "Delete a variable on the booted board (--flash)", DeclareDelete};
const Command kQueryCommand{"query", "QueryVariableInfo on the booted board (--flash)", DeclareQuery};

} // namespace varsim
