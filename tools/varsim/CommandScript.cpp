// run SCRIPT: one power-on of the board driven by a text file, one operation
// per line, so that a sequence of writes, power cuts and recovering reboots
// can be replayed exactly. The whole script is parsed before the board is
// touched: a malformed line fails the command and leaves the flash as it was.
// Operation statuses are results, printed per line, not failures.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/image/GuidText.h"
#include "platform/VariableAttributes.h"
#include "tools/varsim/AttributeText.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/HexDump.h"
#include "tools/varsim/Reasons.h"
#include "tools/varsim/VariableOutput.h"

namespace varsim {

namespace {

constexpr uint32_t kDefaultAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

enum class OpKind { Set, Append, Get, Delete, List, Query, Cut, Reboot };

struct ScriptOp {
    size_t Line = 0;
    OpKind Kind = OpKind::List;
    std::string Verb;          // as written, for the output
    std::string VariableText;  // as written
    VariableId Variable;
    uint32_t Attributes = kDefaultAttributes;
    std::vector<uint8_t> Data;
    uint64_t Count = 0;        // cut: operations that complete before the cut
};

struct SyntaxError {
    std::string Detail;
};

std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Splits off the first blank-separated word; rest keeps what follows it.
std::string NextWord(std::string& rest)
{
    rest = Trim(rest);
    size_t end = rest.find_first_of(" \t");
    std::string word = rest.substr(0, end);
    rest = end == std::string::npos ? "" : Trim(rest.substr(end));
    return word;
}

void RequireEnd(const std::string& rest)
{
    if (!rest.empty()) {
        throw SyntaxError{"unexpected '" + rest + "'"};
    }
}

VariableId ParseTarget(const std::string& text)
{
    if (text.empty()) {
        throw SyntaxError{"missing NAME-GUID"};
    }
    std::optional<VariableId> id = ParseVariableId(text);
    if (!id) {
        throw SyntaxError{"'" + text + "' is not NAME-GUID"};
    }
    return *id;
}

uint32_t ParseScriptAttributes(const std::string& text)
{
    std::optional<uint32_t> attributes = ParseAttributes(text);
    if (!attributes) {
        throw SyntaxError{"'" + text + "' is not NV,BS,RT,HR,AW,AT,AP or a number"};
    }
    return *attributes;
}

// [ATTRS] (hex:HEX | str:TEXT), the rest of a set or append line.
void ParseValue(std::string rest, ScriptOp& op)
{
    auto isData = [](const std::string& text) { return text.rfind("hex:", 0) == 0 || text.rfind("str:", 0) == 0; };
    if (!isData(rest)) {
        std::string attributes = NextWord(rest);
        if (attributes.empty()) {
            throw SyntaxError{"missing hex:HEX or str:TEXT"};
        }
        op.Attributes = ParseScriptAttributes(attributes);
        if (!isData(rest)) {
            throw SyntaxError{"missing hex:HEX or str:TEXT"};
        }
    }
    std::string payload = rest.substr(4);
    if (rest.rfind("hex:", 0) == 0) {
        try {
            op.Data = ParseHexBytes(payload);
        } catch (const CommandFailure& failure) {
            throw SyntaxError{"'" + payload + "': " + failure.Reason};
        }
    } else {
        op.Data.assign(payload.begin(), payload.end());
        op.Data.push_back(0); // stored with its terminating NUL, as set --string does
    }
}

uint64_t ParseCount(const std::string& text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(uint8_t(c)); })) {
        throw SyntaxError{"'" + text + "' is not a count of flash operations"};
    }
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        throw SyntaxError{"'" + text + "' is too large"};
    }
}

ScriptOp ParseLine(const std::string& line)
{
    std::string rest = line;
    ScriptOp op;
    op.Verb = NextWord(rest);
    if (op.Verb == "set" || op.Verb == "append") {
        op.Kind = op.Verb == "set" ? OpKind::Set : OpKind::Append;
        op.VariableText = NextWord(rest);
        op.Variable = ParseTarget(op.VariableText);
        ParseValue(rest, op);
        if (op.Kind == OpKind::Append) {
            op.Attributes |= EFI_VARIABLE_APPEND_WRITE;
        }
    } else if (op.Verb == "get" || op.Verb == "delete") {
        op.Kind = op.Verb == "get" ? OpKind::Get : OpKind::Delete;
        op.VariableText = NextWord(rest);
        op.Variable = ParseTarget(op.VariableText);
        RequireEnd(rest);
    } else if (op.Verb == "list" || op.Verb == "reboot") {
        op.Kind = op.Verb == "list" ? OpKind::List : OpKind::Reboot;
        RequireEnd(rest);
    } else if (op.Verb == "query") {
        op.Kind = OpKind::Query;
        std::string attributes = NextWord(rest);
        if (!attributes.empty()) {
            op.Attributes = ParseScriptAttributes(attributes);
        }
        RequireEnd(rest);
    } else if (op.Verb == "cut") {
        op.Kind = OpKind::Cut;
        op.Count = ParseCount(NextWord(rest));
        RequireEnd(rest);
    } else {
        throw SyntaxError{"unknown operation '" + op.Verb + "'"};
    }
    return op;
}

std::vector<ScriptOp> ReadScript(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw CommandFailure{EFI_NOT_FOUND, path, "cannot open"};
    }
    std::vector<ScriptOp> ops;
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        try {
            ScriptOp op = ParseLine(line);
            op.Line = number;
            ops.push_back(std::move(op));
        } catch (const SyntaxError& error) {
            throw CommandFailure{EFI_INVALID_PARAMETER, path + " line " + std::to_string(number), error.Detail};
        }
    }
    if (in.bad()) {
        throw CommandFailure{EFI_DEVICE_ERROR, path, "read error"};
    }
    return ops;
}

// Runs one operation on the booted board; the result as JSON facts, whose
// "status" every operation has.
json VariableIdJson(const VariableId& id)
{
    Variable named;
    named.Name = id.Name;
    named.Guid = id.Guid;
    json object = VariableJson(named);
    return object;
}

// Runs one operation on the booted board; the result as JSON facts, whose
// "status" every operation has.
json Execute(const GlobalOptions& global, const ScriptOp& op, const std::string& flashFile,
             std::unique_ptr<host::Board>& board, EFI_STATUS& status, Output& out)
{
    json result = {{"line", op.Line}, {"operation", op.Verb}, {"status", nullptr}};
    status = EFI_SUCCESS;
    host::VariableSmiClient& caller = Caller(global, *board);
    switch (op.Kind) {
    case OpKind::Set:
    case OpKind::Append:
    case OpKind::Delete: {
        WriteRequest request{op.Variable, op.Kind == OpKind::Delete ? 0u : op.Attributes, op.Data};
        status = caller.SetVariable(op.Variable.Name, op.Variable.Guid, request.Attributes, op.Data);
        if (EFI_ERROR(status) && !board->Flash().PowerLost()) {
            result["reason"] = WriteRefusalReason({request, status, &caller});
        }
        json variable = VariableIdJson(op.Variable);
        if (op.Kind != OpKind::Delete) {
            variable["attributes"] = AttributesJson(op.Attributes);
            variable["size"] = op.Data.size();
            variable["data"] = HexString(op.Data);
        }
        variable.erase("status");
        result["variable"] = variable;
        break;
    }
    case OpKind::Get: {
        Variable value = ReadThroughSmi(caller, op.Variable);
        status = value.Status;
        if (EFI_ERROR(value.Status) && !board->Flash().PowerLost()) {
            result["reason"] = ReadFailureReason(op.Variable, value.Status);
        }
        json variable = VariableJson(value);
        variable.erase("status");
        result["variable"] = variable;
        break;
    }
    case OpKind::List:
        try {
            result["variables"] = VariablesJson(EnumerateThroughSmi(caller));
        } catch (const CommandFailure& failure) {
            status = failure.Status;
            result["reason"] = failure.Reason;
        }
        break;
    case OpKind::Query: {
        host::SmiQueryReply reply = caller.QueryVariableInfo(op.Attributes);
        result["attributes"] = AttributesJson(op.Attributes);
        status = reply.Status;
        if (!EFI_ERROR(reply.Status)) {
            result["maximum_storage"] = reply.MaximumVariableStorageSize;
            result["remaining_storage"] = reply.RemainingVariableStorageSize;
            result["maximum_variable_size"] = reply.MaximumVariableSize;
        }
        break;
    }
    case OpKind::Cut:
        // The interrupted operation lands none of its bytes.
        board->Flash().SchedulePowerCut({.AfterOperations = op.Count});
        result["after_operations"] = op.Count;
        break;
    case OpKind::Reboot:
        PowerOff(*board, global, out);
        board.reset(); // one board powered on at a time
        board = BootBoard(global, flashFile, out);
        break;
    }
    result["status"] = StatusText(status);
    return result;
}

void PrintResultText(std::ostream& out, const ScriptOp& op, const json& result)
{
    out << "line " << op.Line << ": " << op.Verb;
    if (!op.VariableText.empty()) {
        out << " " << VariableIdText(op.Variable.Name, op.Variable.Guid);
    } else if (op.Kind == OpKind::Query) {
        out << " " << AttributesToText(op.Attributes);
    } else if (op.Kind == OpKind::Cut) {
        out << " " << op.Count;
    }
    out << ": " << result["status"].get<std::string>();
    if (op.Kind == OpKind::Get && result["variable"]["data"].is_string()) {
        out << " " << result["variable"]["data"].get<std::string>();
    }
    if (result.contains("remaining_storage")) {
        out << " maximum storage " << result["maximum_storage"] << ", remaining " << result["remaining_storage"]
            << ", maximum variable size " << result["maximum_variable_size"];
    }
    if (result.value("power_lost", false)) {
        out << " (the power is off)";
    }
    if (result.contains("reason") && result["reason"].is_string() && !result["reason"].get<std::string>().empty()) {
        out << ": " << result["reason"].get<std::string>();
    }
    if (result.value("failed", false)) {
        out << "  [FAILED]";
    }
    out << "\n";
    if (result.contains("variables")) {
        for (const json& variable : result["variables"]) {
            out << "    " << variable["id"].get<std::string>() << " "
                << (variable["attributes"].is_object()
                        ? AttributesToText(variable["attributes"]["value"].get<uint32_t>())
                        : std::string("?"))
                << " " << (variable["size"].is_number() ? variable["size"].dump() : "?") << "\n";
        }
    }
}

} // namespace

EFI_STATUS RunScript(const GlobalOptions& global, const ScriptOptions& options, Output& out)
{
    const std::string& flash = RequireFlash(global, "run");
    std::vector<ScriptOp> ops = ReadScript(options.File);
    std::unique_ptr<host::Board> board = BootBoard(global, flash, out);
    EFI_STATUS first = EFI_SUCCESS;
    size_t failed = 0;
    for (const ScriptOp& op : ops) {
        const bool offBefore = board->Flash().PowerLost();
        json result;
        EFI_STATUS status = EFI_SUCCESS;
        try {
            result = Execute(global, op, flash, board, status, out);
        } catch (CommandFailure& failure) {
            // Only a reboot that cannot boot again ends the script here.
            failure.Subject = options.File + " line " + std::to_string(op.Line) + " " + op.Verb;
            throw;
        }
        // A request the power cut interrupted, or one sent while the power
        // is off, fails as the script asked it to: that is not a fault.
        const bool powerLost = op.Kind != OpKind::Reboot && board->Flash().PowerLost();
        if (powerLost) {
            result["power_lost"] = true;
        }
        const bool lineFailed = !powerLost && !offBefore && EFI_ERROR(status);
        result["failed"] = lineFailed;
        if (lineFailed) {
            ++failed;
            if (first == EFI_SUCCESS) {
                first = status;
            }
        }
        out.EmitItem("lines", result, [&](std::ostream& o) { PrintResultText(o, op, result); });
        if (lineFailed && !options.KeepGoing && &op != &ops.back()) {
            out.Warning(options.File + " line " + std::to_string(op.Line) +
                        " failed; the script stops there (--keep-going runs every line)");
            break;
        }
    }
    PowerOff(*board, global, out);
    out.Emit("failed_lines", failed, nullptr);
    return first;
}

} // namespace varsim
