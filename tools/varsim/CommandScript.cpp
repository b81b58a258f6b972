// run SCRIPT: one power-on of the board driven by a text file, one operation
// per line, so that a sequence of writes, power cuts and recovering reboots
// can be replayed exactly. The whole script is parsed before the board is
// touched: a malformed line fails the command and leaves the flash as it was.
// A line whose operation fails fails the script, unless an expect line right
// after it says that status was meant. The language is documented in
// docs/varsim.md, which run --help prints (kScriptHelp).
//
// The lines that ask the board what a command asks (set, append, delete,
// get, list, query, sleep, password, mailbox, secureboot) run that
// command's own code on the board the script keeps on (BoardCommands.h):
// they send the same requests, give the same reasons and report the same
// fields as the command, printed as one line of the script's log.
#include <algorithm>
#include <filesystem>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "host/board/BoardVariables.h"
#include "host/image/GuidText.h"
#include "host/image/Ucs2.h"
#include "platform/VariableAttributes.h"
#include "tools/varsim/AttributeText.h"
#include "host/board/FlashFile.h"
#include "tools/varsim/BoardCommands.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/EfivarfsView.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/SvgMap.h"
#include "tools/varsim/TextTable.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/HexDump.h"
#include "tools/varsim/PasswordRequests.h"
#include "tools/varsim/ScriptHelp.h"
#include "tools/varsim/VariableOutput.h"

namespace varsim {

namespace {

struct ScriptOptions {
    std::string File;
    bool KeepGoing = false; // run every line even after one failed
    bool Counters = false;  // each line's flash counters
    std::optional<std::string> SvgFile; // the map at the end, with the script's erase counts
};

// Turns a script text into a list of parsed operations and carries them out one after another on a
// booted board, reporting each as one JSON object with a text form. ReadScript passes each line to
// ParseLine and returns ScriptOp records; ScriptRun then boots the board and hands each record
// through RunLine, which executes it, judges it and emits it. The current board, the answer of the
// last real operation, the armed cut and the erase counts are shared between lines. Rebooting and
// sweeping replace the board, so nothing may hold on to the old one. A sweep runs its nested block
// again and again on a scratch copy of the flash.
constexpr uint32_t kDefaultAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A new kind needs its verb in ParseLine and its case in Execute. PrintResult needs a branch only
// if the line should show more than its verb and status. Expect and ExpectData are checks, not
// operations: RunLine keeps them out of last_.
enum class OpKind {
    Set, Append, Get, Delete, List, Query, Cut, Reboot, Expect, ExpectData, SweepCuts,
    // The lock mailbox and the board's side of a scenario.
    Password, Mailbox, ArmWriteLock, Override, WriteProtect, BoardVariable, BrowserPassword,
    // A sleep transition.
    Sleep,
    // The Secure Boot state in short.
    SecureBoot,
};

struct ScriptOp {
    size_t Line = 0;
    OpKind Kind = OpKind::List;
    std::string Verb;          // as written, for the output
    std::string VariableText;  // as written
    VariableId Variable;
    VariableWrite Write;       // set, append, delete
    uint32_t Attributes = kDefaultAttributes; // query
    std::string AttributesText = "NV,BS,RT";  // query: as written
    std::vector<uint8_t> Data; // expect-data's bytes; override, board: the value
    uint64_t Count = 0;        // cut: operations that complete before the cut
    EFI_STATUS Expected = EFI_SUCCESS; // expect
    std::vector<ScriptOp> Block;       // sweep-cuts: the lines up to "end"
    uint64_t Item = 0;                 // override, write-protect: the setup item id
    std::string Text;                  // browser-password: the password (never printed)
    PasswordOptions Password;          // password: the request and its password (never printed)
    PasswordRequest Request = PasswordRequest::Verify;
    bool On = true;                    // override: false for "none"; write-protect: on or off
    bool Administrator = true;         // browser-password: admin or user
    SleepOptions Sleep;                // sleep: the transition, hold and setup bytes
};

// Thrown by the parsing helpers, which do not know where they are in the script. ReadScript
// catches it and raises a CommandFailure with the path and line number, so it must not escape
// ReadScript.
struct SyntaxError {
    std::string Detail;
};

// Far more than any script a person writes; a larger file is not a script.
constexpr uint64_t kMaxScriptSize = 16 * 1024 * 1024;

// The carriage return counts as a blank, so a script with CRLF line ends parses the same as one
// with LF. Text of blanks alone gives an empty string.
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
    // Trimming before the search keeps a leading blank from giving an empty word. An empty result
    // thus means that nothing was left: " NV,BS  hex:01 " returns "NV,BS" and leaves "hex:01", and
    // the next call leaves "".
    rest = Trim(rest);
    size_t end = rest.find_first_of(" \t");
    std::string word = rest.substr(0, end);
    rest = end == std::string::npos ? "" : Trim(rest.substr(end));
    return word;
}

// Called by the verbs with a fixed number of words, so that a surplus word is an error instead of
// being dropped. Verbs whose value runs to the end of the line do not call it.
void RequireEnd(const std::string& rest)
{
    if (!rest.empty()) {
        throw SyntaxError{"unexpected '" + rest + "'"};
    }
}

// The commands' own option parsing, its refusal a syntax error of the line.
template <typename Parse>
auto Checked(Parse parse) -> decltype(parse())
{
    try {
        return parse();
    } catch (const CommandFailure& failure) {
        throw SyntaxError{failure.Subject.empty() ? failure.Reason : "'" + failure.Subject + "': " + failure.Reason};
    }
}

VariableId ParseTarget(const std::string& text)
{
    if (text.empty()) {
        throw SyntaxError{"missing NAME-GUID"};
    }
    return Checked([&] { return ParseVariableTarget(text, std::nullopt); });
}

// hex:HEX, str:TEXT (stored with its terminating NUL) or file:PATH (the
// file's bytes as they stand, e.g. an authenticated payload as
// sign-efi-sig-list writes it): set's --data, --string and --file. The
// file is read with the rest of the script, before the board is touched.
bool ParseData(const std::string& text, SetOptions& options)
{
    if (text.rfind("hex:", 0) == 0) {
        options.Data = text.substr(4);
    } else if (text.rfind("str:", 0) == 0) {
        options.String = text.substr(4);
    } else if (text.rfind("file:", 0) == 0) {
        options.File = text.substr(5);
    } else {
        return false;
    }
    return true;
}

std::vector<uint8_t> ParseDataBytes(const std::string& text)
{
    SetOptions options;
    if (!ParseData(text, options)) {
        throw SyntaxError{"missing hex:HEX, str:TEXT or file:PATH"};
    }
    return Checked([&] { return SetData(options); });
}

// NAME-GUID [ATTRS] (hex:HEX | str:TEXT | file:PATH), the rest of a set or
// append line, as set's options.
VariableWrite ParseWrite(const std::string& variable, std::string rest)
{
    if (variable.empty()) {
        throw SyntaxError{"missing NAME-GUID"};
    }
    SetOptions options;
    options.Variable = variable;
    if (!ParseData(rest, options)) {
        options.Attributes = NextWord(rest);
        if (options.Attributes.empty() || !ParseData(rest, options)) {
            throw SyntaxError{"missing hex:HEX, str:TEXT or file:PATH"};
        }
    }
    return Checked([&] { return SetRequest(options); });
}

uint64_t ParseCount(const std::string& text)
{
    // The digits are checked first because stoull alone is too lenient: it would take "-1" and
    // wrap it to the largest 64-bit value, and it would read "12x" as 12. The cast to uint8_t
    // matters since isdigit is undefined for negative char values.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(uint8_t(c)); })) {
        throw SyntaxError{"'" + text + "' is not a count of flash operations"};
    }
    try {
        // With digits alone in the text, the one failure left is a number above
        // 18446744073709551615, for which stoull throws out_of_range.
        return std::stoull(text);
    } catch (const std::exception&) {
        throw SyntaxError{"'" + text + "' is too large"};
    }
}

// A setup item id as the item table writes it: 0x8000000000007011.
uint64_t ParseItemId(const std::string& text)
{
    try {
        size_t used = 0;
        // Base 0 lets the prefix choose the base: 0x is hexadecimal, a leading 0 is octal,
        // anything else decimal, so "010" is 8. The used count catches trailing characters:
        // "0x70g" stops after 4 of its 5 characters and is refused.
        uint64_t id = std::stoull(text, &used, 0);
        if (used == text.size() && !text.empty()) {
            return id;
        }
    } catch (const std::exception&) {
    }
    throw SyntaxError{"'" + text + "' is not a setup item id"};
}

std::vector<uint8_t> ParseScriptHex(const std::string& text)
{
    if (text.empty()) {
        throw SyntaxError{"missing hex bytes"};
    }
    return Checked([&] { return ParseHexBytes(text); });
}

ScriptOp ParseLine(const std::string& line)
{
    std::string rest = line;
    ScriptOp op;
    op.Verb = NextWord(rest);
    if (op.Verb == "set" || op.Verb == "append") {
        op.Kind = op.Verb == "set" ? OpKind::Set : OpKind::Append;
        op.VariableText = NextWord(rest);
        op.Write = ParseWrite(op.VariableText, rest);
        if (op.Kind == OpKind::Append) {
            op.Write.Attributes |= EFI_VARIABLE_APPEND_WRITE;
        }
        op.Variable = op.Write.Id;
    } else if (op.Verb == "get" || op.Verb == "delete") {
        op.Kind = op.Verb == "get" ? OpKind::Get : OpKind::Delete;
        op.VariableText = NextWord(rest);
        op.Variable = ParseTarget(op.VariableText);
        if (op.Kind == OpKind::Delete) {
            op.Write = DeleteRequest({op.VariableText, std::nullopt});
        }
        RequireEnd(rest);
    } else if (op.Verb == "list" || op.Verb == "reboot" || op.Verb == "secureboot") {
        op.Kind = op.Verb == "list" ? OpKind::List : op.Verb == "reboot" ? OpKind::Reboot : OpKind::SecureBoot;
        RequireEnd(rest);
    } else if (op.Verb == "query") {
        op.Kind = OpKind::Query;
        std::string attributes = NextWord(rest);
        if (!attributes.empty()) {
            op.AttributesText = attributes;
        }
        op.Attributes = Checked([&] { return AttributesOption(op.AttributesText); });
        RequireEnd(rest);
    } else if (op.Verb == "cut") {
        op.Kind = OpKind::Cut;
        op.Count = ParseCount(NextWord(rest));
        RequireEnd(rest);
    } else if (op.Verb == "expect") {
        op.Kind = OpKind::Expect;
        std::string name = NextWord(rest);
        if (name == "success") {
            name = "EFI_SUCCESS";
        }
        if (!StatusFromName(name.c_str(), &op.Expected)) {
            throw SyntaxError{"'" + name + "' is not a status name (EFI_NOT_FOUND, ...)"};
        }
        RequireEnd(rest);
    } else if (op.Verb == "expect-data") {
        op.Kind = OpKind::ExpectData;
        op.Data = ParseDataBytes(rest);
    } else if (op.Verb == "sweep-cuts") {
        op.Kind = OpKind::SweepCuts;
        RequireEnd(rest);
    } else if (op.Verb == "password") {
        op.Kind = OpKind::Password;
        std::string action = NextWord(rest);
        std::optional<PasswordRequest> request = ParsePasswordRequest(action);
        if (!request) {
            throw SyntaxError{"password needs verify, set-admin or set-user, not '" + action + "'"};
        }
        op.Request = *request;
        op.Password.Action = action;
        op.Password.Text = rest; // the rest of the line, blanks included
        if (rest.empty()) {
            throw SyntaxError{"password " + action + " needs the password"};
        }
    } else if (op.Verb == "mailbox" || op.Verb == "arm-write-lock") {
        op.Kind = op.Verb == "mailbox" ? OpKind::Mailbox : OpKind::ArmWriteLock;
        RequireEnd(rest);
    } else if (op.Verb == "override" || op.Verb == "write-protect") {
        op.Kind = op.Verb == "override" ? OpKind::Override : OpKind::WriteProtect;
        op.Item = ParseItemId(NextWord(rest));
        std::string value = NextWord(rest);
        RequireEnd(rest);
        if (op.Kind == OpKind::Override) {
            op.On = value != "none";
            if (op.On) {
                op.Data = ParseScriptHex(value);
            }
        } else if (value == "on" || value == "off") {
            op.On = value == "on";
        } else {
            throw SyntaxError{"write-protect needs on or off, not '" + value + "'"};
        }
    } else if (op.Verb == "board") {
        op.Kind = OpKind::BoardVariable;
        op.VariableText = NextWord(rest);
        std::optional<std::u16string> name = host::Utf8ToUcs2(op.VariableText);
        const host::BoardVariable* variable = name ? host::FindBoardVariable(*name) : nullptr;
        if (variable == nullptr) {
            throw SyntaxError{"'" + op.VariableText +
                              "' is not a board variable (SIBoardItemControl, SIBoardFlagTable, VELDPSWFlagTable, "
                              "SaveQORBISSetup, BootFlow)"};
        }
        op.Variable = {std::u16string(variable->Name), variable->Guid};
        op.Data = ParseScriptHex(NextWord(rest));
        RequireEnd(rest);
    } else if (op.Verb == "browser-password") {
        op.Kind = OpKind::BrowserPassword;
        std::string which = NextWord(rest);
        if (which != "admin" && which != "user") {
            throw SyntaxError{"browser-password needs admin or user, not '" + which + "'"};
        }
        op.Administrator = which == "admin";
        op.Text = rest; // empty: clear the password
    } else if (op.Verb == "sleep") {
        op.Kind = OpKind::Sleep;
        op.Sleep.Transition = NextWord(rest);
        if (op.Sleep.Transition != "s3" && op.Sleep.Transition != "s4" && op.Sleep.Transition != "s5" &&
            op.Sleep.Transition != "power-button") {
            throw SyntaxError{"sleep takes s3, s4, s5 or power-button"};
        }
        for (std::string word = NextWord(rest); !word.empty(); word = NextWord(rest)) {
            if (word == "hold=forever") {
                op.Sleep.HoldForever = true;
            } else if (word.rfind("hold=", 0) == 0) {
                op.Sleep.HoldMs = double(ParseCount(word.substr(5)));
            } else if (word.find('=') != std::string::npos) {
                op.Sleep.Setup.push_back(word);
            } else {
                throw SyntaxError{"'" + word + "': sleep takes hold=MS, hold=forever and OFFSET=VALUE"};
            }
        }
    } else {
        throw SyntaxError{"unknown operation '" + op.Verb + "'"};
    }
    return op;
}

// Every line is parsed before any runs; each line that does not parse is
// named, and a script with any such line fails as a wrong command line.
std::vector<ScriptOp> ReadScript(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadBoundedFile(path, kMaxScriptSize, "larger than any script");
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<ScriptOp> ops;
    ScriptOp* sweep = nullptr; // the open sweep-cuts block
    size_t sweepLines = 0;     // its lines so far, those that do not parse included
    std::vector<std::pair<size_t, std::string>> errors;
    std::string line;
    size_t number = 1;
    for (; std::getline(in, line); ++number) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        auto fail = [&](const std::string& detail) { errors.emplace_back(number, detail); };
        if (line == "end") {
            if (sweep == nullptr) {
                fail("'end' without sweep-cuts");
            } else if (sweepLines == 0) {
                fail("an empty sweep-cuts block");
            }
            sweep = nullptr;
            continue;
        }
        sweepLines += sweep != nullptr ? 1 : 0;
        ScriptOp op;
        try {
            op = ParseLine(line);
        } catch (const SyntaxError& error) {
            fail(error.Detail);
            continue;
        }
        op.Line = number;
        std::vector<ScriptOp>& into = sweep != nullptr ? sweep->Block : ops;
        if ((op.Kind == OpKind::Expect || op.Kind == OpKind::ExpectData) &&
            (into.empty() || into.back().Kind == OpKind::Expect || into.back().Kind == OpKind::ExpectData)) {
            fail(op.Verb + " follows no operation");
            continue;
        }
        if (op.Kind == OpKind::ExpectData && into.back().Kind != OpKind::Get) {
            fail("expect-data follows no get");
            continue;
        }
        if (sweep != nullptr && (op.Kind == OpKind::SweepCuts || op.Kind == OpKind::Cut || op.Kind == OpKind::Reboot)) {
            fail(op.Verb + " inside sweep-cuts (the sweep cuts and reboots by itself)");
            continue;
        }
        into.push_back(std::move(op));
        if (into.back().Kind == OpKind::SweepCuts) {
            sweep = &into.back();
            sweepLines = 0;
        }
    }
    if (sweep != nullptr) {
        errors.emplace_back(sweep->Line, "sweep-cuts without its 'end'");
        std::stable_sort(errors.begin(), errors.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    if (errors.size() == 1) {
        throw UsageFailure(path + " line " + std::to_string(errors[0].first), errors[0].second);
    }
    if (!errors.empty()) {
        std::string reason = std::to_string(errors.size()) + " lines do not parse; nothing was run";
        for (const auto& [at, detail] : errors) {
            reason += "\n  " + path + " line " + std::to_string(at) + ": " + detail;
        }
        throw UsageFailure(path, reason);
    }
    return ops;
}

// The variable object of a line that names a variable, before anything is read.
json VariableIdJson(const VariableId& id)
{
    Variable named;
    named.Name = id.Name;
    named.Guid = id.Guid;
    named.Status = EFI_NOT_FOUND; // nothing read: attributes, size and data are null
    json object = VariableJson(named);
    // The line's result carries its own status. The EFI_NOT_FOUND set above serves only to make
    // VariableJson leave the values null.
    object.erase("status");
    return object;
}

// Subtracts two snapshots so that a line shows just its own flash work: 120 operations before and
// 123 after give 3.
json CountersJson(const host::SpiFlashCounters& before, const host::SpiFlashCounters& after)
{
    return {{"operations", after.Operations() - before.Operations()},
            {"bytes_programmed", after.BytesProgrammed - before.BytesProgrammed},
            {"blocks_erased", after.BlocksErased - before.BlocksErased},
            {"busy_typical_us", after.BusyTypicalUs - before.BusyTypicalUs}};
}

json LossJson(const host::PowerLossPoint& point)
{
    return {{"operation", point.Operation == host::PowerLossPoint::Kind::Erase ? "erase" : "program"},
            {"address", point.Address},
            {"size", point.Size},
            {"bytes_done", point.BytesDone}};
}

// A variable's value as a script compares it: its data, or nothing.
std::optional<std::vector<uint8_t>> ValueOf(host::VariableSmiClient& caller, const VariableId& id)
{
    Variable value = ReadThroughSmi(caller, id);
    // Any failed read counts as absent, not only EFI_NOT_FOUND. Attributes are left out, so two
    // values with the same bytes compare equal whatever their attributes are.
    if (EFI_ERROR(value.Status)) {
        return std::nullopt;
    }
    return value.Data;
}

std::string ValueText(const std::optional<std::vector<uint8_t>>& value)
{
    return value ? HexString(*value) : "(absent)";
}

// One run of a script on a board.
class ScriptRun {
public:
    ScriptRun(const GlobalOptions& global, const ScriptOptions& options, Output& out)
        : global_(global), options_(options), out_(out), flash_(RequireFlash(global))
    {
    }

    EFI_STATUS Run(const std::vector<ScriptOp>& ops)
    {
        board_ = BootBoard(global_, flash_, out_);
        // --format and --create make the board once, at power-on; every
        // reboot of the script boots what the lines before it wrote.
        global_.Format = false;
        global_.Create = false;
        for (size_t i = 0; i < ops.size(); ++i) {
            const ScriptOp* next = i + 1 < ops.size() ? &ops[i + 1] : nullptr;
            out_.Progress(options_.File + ": line " + std::to_string(ops[i].Line) + ", operation " +
                          std::to_string(i + 1) + " of " + std::to_string(ops.size()));
            if (!RunLine(ops[i], next) && !options_.KeepGoing) {
                if (i + 1 < ops.size()) {
                    out_.Warning(options_.File + " line " + std::to_string(ops[i].Line) +
                                 " failed; the script stops there (--keep-going runs every line)");
                }
                break;
            }
        }
        WarnUnfiredCut("the end of the script");
        if (options_.SvgFile) {
            DrawMap(*options_.SvgFile);
        }
        PowerOff(*board_, global_, out_);
        out_.Emit("failed_lines", failed_, nullptr);
        return first_;
    }

private:
    // Asks for the caller of whichever board is current. The reference belongs to that board and
    // must be fetched again after a reboot or a sweep.
    host::VariableSmiClient& Os() { return Caller(global_, *board_); }

    // Runs and reports one line; false when it failed.
    bool RunLine(const ScriptOp& op, const ScriptOp* next)
    {
        const uint64_t bootsBefore = boots_;
        const host::SpiFlashCounters before = board_->Flash().Counters();
        const bool offBefore = board_->Flash().PowerLost();
        EFI_STATUS status = EFI_SUCCESS;
        json result;
        try {
            result = Execute(op, out_, status);
            // What the line changed is in the flash file before the next
            // line runs: only a cut loses a write, never a killed varsim.
            SaveFlashNow(*board_);
        } catch (CommandFailure& failure) {
            // Only a reboot that cannot boot again, or a flash file that
            // cannot be written, ends the script here.
            failure.Subject = options_.File + " line " + std::to_string(op.Line) + " " + op.Verb;
            throw;
        }
        const bool lossNow = op.Kind != OpKind::Reboot && !offBefore && board_->Flash().PowerLost();
        if (lossNow && board_->Flash().LossPoint()) {
            result["power_cut"] = LossJson(*board_->Flash().LossPoint());
            cutFired_ = true;
        }
        // A request the power cut interrupted, or one sent while the power
        // is off, fails as the script asked it to: that is not a fault.
        const bool powerOff = op.Kind != OpKind::Reboot && board_->Flash().PowerLost();
        if (powerOff) {
            result["power_lost"] = true;
        }
        const bool judgedLater = next != nullptr && (next->Kind == OpKind::Expect || next->Kind == OpKind::ExpectData);
        bool failed = false;
        // A password request that succeeded answers PASSWORD_REQUEST_DONE.
        const bool error = EFI_ERROR(status) && status != PASSWORD_REQUEST_DONE;
        if (op.Kind == OpKind::Expect || op.Kind == OpKind::ExpectData || op.Kind == OpKind::SweepCuts) {
            failed = error;
        } else {
            failed = !powerOff && !offBefore && error && !judgedLater;
        }
        if (op.Kind != OpKind::Expect && op.Kind != OpKind::ExpectData) {
            last_ = {status, result.contains("variable") ? result["variable"]["data"] : json(nullptr)};
        }
        result["failed"] = failed;
        if (options_.Counters) {
            // A reboot powers a new board on: its counters start again at zero.
            result["counters"] = CountersJson(boots_ == bootsBefore ? before : host::SpiFlashCounters{},
                                              board_->Flash().Counters());
        }
        if (failed) {
            ++failed_;
            if (first_ == EFI_SUCCESS) {
                first_ = status;
            }
        }
        out_.EmitItem("lines", result, [&](std::ostream& o) { PrintResult(o, op, result); });
        return !failed;
    }

    // A command's work on the board that stays on: its fields join the
    // line's result, and its refusal is the line's status and reason. Its
    // text is dropped: the line is printed as one line of the script's log.
    EFI_STATUS RunCommand(const ScriptOp& op, Output& out, json& result,
                          const std::function<EFI_STATUS(Output& line)>& command)
    {
        std::ostringstream text;
        Output line(out, op.Verb, text);
        EFI_STATUS status = EFI_SUCCESS;
        try {
            status = command(line);
        } catch (const CommandFailure& failure) {
            status = failure.Status;
            if (!failure.Reason.empty()) {
                result["reason"] = failure.Reason;
            }
        }
        for (const auto& [key, value] : line.Fields().items()) {
            result[key] = value;
        }
        return status;
    }

    json Execute(const ScriptOp& op, Output& out, EFI_STATUS& status)
    {
        json result = {{"line", op.Line}, {"operation", op.Verb}, {"status", nullptr}};
        (void)Os(); // every line asks as the options say: a board without that caller ends the script
        switch (op.Kind) {
        case OpKind::Set:
        case OpKind::Append:
        case OpKind::Delete:
            status = RunCommand(op, out, result, [&](Output& line) {
                return WriteOnBoard(*board_, global_, op.VariableText, op.Write, line);
            });
            break;
        case OpKind::Get:
            status = RunCommand(op, out, result, [&](Output& line) {
                GetOptions options;
                options.Variable = op.VariableText;
                return GetOnBoard(*board_, global_, op.Variable, options, line);
            });
            break;
        case OpKind::List:
            status = RunCommand(op, out, result, [&](Output& line) { return ListOnBoard(*board_, global_, line); });
            break;
        case OpKind::Query:
            status = RunCommand(op, out, result, [&](Output& line) {
                return QueryOnBoard(*board_, global_, op.Attributes, op.AttributesText, line);
            });
            break;
        case OpKind::SecureBoot:
            status = RunCommand(op, out, result,
                                [&](Output& line) { return SecureBootOnBoard(*board_, global_, line); });
            break;
        case OpKind::Cut:
            WarnUnfiredCut("the cut of line " + std::to_string(op.Line));
            // The interrupted operation lands none of its bytes.
            board_->Flash().SchedulePowerCut({.AfterOperations = op.Count});
            result["after_operations"] = op.Count;
            cutLine_ = op.Line;
            cutCount_ = op.Count;
            cutArmedAt_ = board_->Flash().Counters().Operations();
            cutFired_ = false;
            break;
        case OpKind::Sleep:
            status = RunCommand(op, out, result,
                                [&](Output& line) { return SleepOnBoard(*board_, global_, op.Sleep, line); });
            break;
        case OpKind::Reboot:
            result["power_was_lost"] = board_->Flash().PowerLost();
            WarnUnfiredCut("the reboot of line " + std::to_string(op.Line));
            Reboot();
            break;
        case OpKind::Expect: {
            result["expected"] = StatusText(op.Expected);
            result["actual"] = StatusText(last_.Status);
            if (last_.Status != op.Expected) {
                status = EFI_ABORTED;
                result["reason"] = "the line before answered " + StatusText(last_.Status);
            }
            break;
        }
        case OpKind::ExpectData: {
            const std::string want = HexString(op.Data);
            result["expected"] = want;
            result["actual"] = last_.Data;
            if (!last_.Data.is_string() || last_.Data.get<std::string>() != want) {
                status = EFI_ABORTED;
                result["reason"] = "the get before read " +
                                   (last_.Data.is_string() ? last_.Data.get<std::string>() : std::string("nothing"));
            }
            break;
        }
        case OpKind::SweepCuts:
            status = Sweep(op, result);
            break;
        case OpKind::Password:
            status = RunCommand(op, out, result, [&](Output& line) {
                return PasswordOnBoard(*board_, global_, op.Password, line);
            });
            if (!result.contains("reason") && result.contains("request")) {
                result["reason"] = result["request"]["reason"]; // what the request did
            }
            break;
        case OpKind::Mailbox:
            status = RunCommand(op, out, result,
                                [&](Output& line) { return MailboxOnBoard(*board_, global_, {}, line); });
            break;
        case OpKind::ArmWriteLock:
            status = board_->ArmWriteLock();
            break;
        case OpKind::Override:
            if (op.On) {
                board_->SetupOverride().Override(op.Item, op.Data);
                result["value"] = HexString(op.Data);
            } else {
                board_->SetupOverride().ClearOverride(op.Item);
            }
            result["item"] = op.Item;
            break;
        case OpKind::WriteProtect:
            board_->SetupOverride().WriteProtect(op.Item, op.On);
            result["item"] = op.Item;
            result["write_protected"] = op.On;
            break;
        case OpKind::BoardVariable: {
            const host::BoardVariable* variable = host::FindBoardVariable(op.Variable.Name);
            status = board_->SetBoardVariable(*variable, op.Data);
            json named = VariableIdJson(op.Variable);
            named["data"] = HexString(op.Data);
            named["size"] = op.Data.size();
            result["variable"] = named;
            break;
        }
        case OpKind::BrowserPassword: {
            std::optional<std::u16string> text = host::Utf8ToUcs2(op.Text);
            status = text ? board_->Browser().SetPassword(op.Administrator
                                                              ? host::SetupBrowser::Password::Administrator
                                                              : host::SetupBrowser::Password::User,
                                                          *text)
                          : EFI_INVALID_PARAMETER;
            result["password"] = op.Administrator ? "admin" : "user";
            result["cleared"] = op.Text.empty();
            break;
        }
        }
        result["status"] = StatusText(status);
        return result;
    }

    // The store at the end of the script, each sector's heat the erases of
    // the whole script, reboots included.
    void DrawMap(const std::string& file)
    {
        // Brings in the erases of the board still running; those of earlier boards were added by
        // Reboot. It has to happen while the board is powered on and before the map is drawn.
        AddWear();
        std::ostringstream svg;
        WriteSvgMap(svg, BoardColumns(*board_, wear_));
        const std::string text = svg.str();
        WriteFile(file, {text.begin(), text.end()});
        out_.Emit("svg_file", file, nullptr);
        wear_.clear();
    }

    void AddWear()
    {
        std::span<const uint32_t> wear = board_->Flash().Wear();
        // Makes room on the first call and keeps the sums on later ones. A sector erased 2 times
        // before a reboot and 3 times after it ends at 5.
        wear_.resize(wear.size(), 0);
        for (size_t i = 0; i < wear.size(); ++i) {
            wear_[i] += wear[i];
        }
    }

    void Reboot()
    {
        // The counts live in the board and vanish with it, so they are collected before it is
        // destroyed. PowerOff must also come before the new boot, since the new board starts from
        // the flash file it writes.
        AddWear();
        PowerOff(*board_, global_, out_);
        board_.reset(); // one board powered on at a time
        board_ = BootBoard(global_, flash_, out_);
        ++boots_;
    }

    void WarnUnfiredCut(const std::string& until)
    {
        // Line numbers start at 1, so 0 can stand for "no cut armed". A cut that fired, or a board
        // without power, needs no warning. Example: cut 5 armed at operation 120 with the counter
        // now at 123 reports that only 3 operations ran.
        if (cutLine_ != 0 && !cutFired_ && !board_->Flash().PowerLost()) {
            uint64_t ran = board_->Flash().Counters().Operations() - cutArmedAt_;
            out_.Warning("line " + std::to_string(cutLine_) + ": cut " + std::to_string(cutCount_) +
                         " never fired: only " + std::to_string(ran) + " flash operations ran before " + until);
            board_->Flash().CancelPowerCut();
        }
        // Cleared whether or not a warning was given, so one cut is never reported twice.
        cutLine_ = 0;
    }

    using Value = std::optional<std::vector<uint8_t>>;

    // The block's lines without output: what the sweep runs at each cut
    // point. With seen, the values of the touched variables after each line
    // are added to it: each is a state a cut may leave.
    void RunQuietly(Output& out, const std::vector<ScriptOp>& block, const std::vector<VariableId>& touched = {},
                    std::vector<std::vector<Value>>* seen = nullptr)
    {
        for (const ScriptOp& op : block) {
            if (board_->Flash().PowerLost()) {
                return;
            }
            EFI_STATUS ignored = EFI_SUCCESS;
            if (op.Kind != OpKind::Expect && op.Kind != OpKind::ExpectData) {
                Execute(op, out, ignored);
            }
            for (size_t i = 0; seen != nullptr && i < touched.size(); ++i) {
                (*seen)[i].push_back(ValueOf(Os(), touched[i]));
            }
        }
    }

    // Every cut point of the block: run it once whole to learn its flash
    // operations and the new values, then for each n from 0 cut the power
    // after n operations on a copy of the flash from before the block,
    // reboot, and check that every variable the block writes holds its old
    // or its new value.
    EFI_STATUS Sweep(const ScriptOp& sweep, json& result)
    {
        std::vector<VariableId> touched;
        for (const ScriptOp& op : sweep.Block) {
            if (op.Kind == OpKind::Set || op.Kind == OpKind::Append || op.Kind == OpKind::Delete) {
                if (std::none_of(touched.begin(), touched.end(), [&](const VariableId& id) {
                        return id.Name == op.Variable.Name && CompareGuid(&id.Guid, &op.Variable.Guid);
                    })) {
                    touched.push_back(op.Variable);
                }
            }
        }
        // Each variable may hold its value from before the block or after any of its lines.
        std::vector<std::vector<Value>> allowed(touched.size());
        for (size_t i = 0; i < touched.size(); ++i) {
            allowed[i].push_back(ValueOf(Os(), touched[i]));
        }
        PowerOff(*board_, global_, out_);
        board_.reset();
        const std::vector<uint8_t> before = ReadImageFile(flash_);

        // The whole block once: its operations and the new values.
        board_ = BootBoard(global_, flash_, out_);
        const uint64_t start = board_->Flash().Counters().Operations();
        RunQuietly(out_, sweep.Block, touched, &allowed);
        const uint64_t points = board_->Flash().Counters().Operations() - start;
        PowerOff(*board_, global_, out_);
        board_.reset();

        json failures = json::array();
        // The cut points run on a scratch copy of the flash file beside it;
        // what their boots would warn about is judged here instead.
        const std::string scratch = flash_ + ".sweep";
        std::ostringstream discard;
        Output quiet("run", true, discard, discard);
        for (uint64_t n = 0; n < points; ++n) {
            out_.Progress(options_.File + " line " + std::to_string(sweep.Line) + ": sweep-cuts, cut point " +
                          std::to_string(n + 1) + " of " + std::to_string(points));
            host::ReplaceFileContents(scratch, before);
            {
                std::unique_ptr<host::Board> board = BootBoard(global_, scratch, quiet);
                board->Flash().SchedulePowerCut({.AfterOperations = n});
                std::swap(board_, board);
                RunQuietly(quiet, sweep.Block);
                std::swap(board_, board);
                board->PowerOff();
            }
            std::unique_ptr<host::Board> rebooted = BootBoard(global_, scratch, quiet);
            host::VariableSmiClient& caller = Caller(global_, *rebooted);
            for (size_t i = 0; i < touched.size(); ++i) {
                Value now = ValueOf(caller, touched[i]);
                if (std::find(allowed[i].begin(), allowed[i].end(), now) == allowed[i].end()) {
                    failures.push_back({{"cut_after", n},
                                        {"variable", EfivarfsFileName(touched[i])},
                                        {"holds", ValueText(now)},
                                        {"old", ValueText(allowed[i].front())},
                                        {"new", ValueText(allowed[i].back())}});
                }
            }
            rebooted->PowerOff();
        }
        std::error_code ignored;
        std::filesystem::remove(scratch, ignored);
        board_ = BootBoard(global_, flash_, out_); // the flash after the whole block
        result["cut_points"] = points;
        result["variables_checked"] = touched.size();
        result["failures"] = failures;
        if (!failures.empty()) {
            result["reason"] = std::to_string(failures.size()) + " cut points leave a variable neither old nor new";
            return EFI_VOLUME_CORRUPTED;
        }
        return EFI_SUCCESS;
    }

    void PrintResult(std::ostream& o, const ScriptOp& op, const json& result)
    {
        o << "line " << op.Line << ": " << op.Verb;
        if (!op.VariableText.empty()) {
            o << " " << VariableIdText(op.Variable.Name, op.Variable.Guid);
        } else if (op.Kind == OpKind::Query) {
            o << " " << AttributesToText(op.Attributes);
        } else if (op.Kind == OpKind::Cut) {
            o << " " << op.Count;
        } else if (op.Kind == OpKind::Sleep) {
            o << " " << op.Sleep.Transition;
        } else if (op.Kind == OpKind::Expect || op.Kind == OpKind::ExpectData) {
            o << " " << result["expected"].get<std::string>();
        } else if (op.Kind == OpKind::Password) {
            o << " " << PasswordRequestVariable(op.Request);
        } else if (op.Kind == OpKind::Override || op.Kind == OpKind::WriteProtect) {
            o << " " << Hex(op.Item, 16);
        } else if (op.Kind == OpKind::BrowserPassword) {
            o << " " << (op.Administrator ? "admin" : "user");
        }
        o << ": " << result["status"].get<std::string>();
        if (op.Kind == OpKind::Get && result.contains("variable") && result["variable"]["data"].is_string()) {
            o << " " << result["variable"]["data"].get<std::string>();
        }
        if (result.contains("remaining_storage")) {
            o << " maximum storage " << result["maximum_storage"] << ", remaining " << result["remaining_storage"]
              << ", maximum variable size " << result["maximum_variable_size"];
        }
        if (op.Kind == OpKind::SecureBoot && result.contains("keys")) {
            const json& published = result["published"];
            o << " mode " << result["mode"]["name"].get<std::string>() << ", SetupMode "
              << published["setup_mode"].dump() << ", SecureBoot " << published["secure_boot"].dump()
              << ", VendorKeys " << published["vendor_keys"].dump() << ", enrolled:";
            for (const json& key : result["keys"]) {
                if (key["enrolled"].get<bool>()) {
                    o << " " << key["variable"].get<std::string>();
                }
            }
        }
        if (result.contains("cut_points")) {
            o << " " << result["cut_points"] << " cut points, " << result["variables_checked"] << " variables, "
              << result["failures"].size() << " neither old nor new";
        }
        if (result.contains("power_cut")) {
            const json& cut = result["power_cut"];
            o << " (power cut during " << cut["operation"].get<std::string>() << " at "
              << Hex(cut["address"].get<uint64_t>(), 8) << ", " << cut["bytes_done"] << " of " << cut["size"]
              << " bytes done)";
        } else if (result.value("power_lost", false)) {
            o << " (the power is off)";
        }
        if (result.contains("reason") && result["reason"].is_string() && !result["reason"].get<std::string>().empty()) {
            o << ": " << result["reason"].get<std::string>();
        }
        if (result.value("failed", false)) {
            o << "  [FAILED]";
        }
        if (op.Kind == OpKind::Sleep && result.contains("steps")) {
            o << " (" << result["trace"].size() << " bus accesses)";
            for (const json& step : result["steps"]) {
                o << "\n    " << step["text"].get<std::string>();
            }
            if (result.value("button_held", false)) {
                o << "\n    " << kButtonHeldText;
            }
        }
        if (result.contains("counters")) {
            const json& c = result["counters"];
            o << "  [flash: " << c["operations"] << " ops, " << c["bytes_programmed"] << " bytes programmed, "
              << c["blocks_erased"] << " blocks erased]";
        }
        o << "\n";
        if (result.contains("mailbox")) {
            const json& m = result["mailbox"];
            o << "    mailbox " << (m["locked"].get<bool>() ? "locked" : "unlocked") << ", write lock "
              << (m["write_lock_armed"].get<bool>() ? "armed" : "not armed") << ", " << m["failed_attempts"]
              << " failed attempts\n";
        }
        if (result.contains("failures")) {
            for (const json& f : result["failures"]) {
                o << "    cut after " << f["cut_after"] << " operations: " << f["variable"].get<std::string>()
                  << " holds " << f["holds"].get<std::string>() << " (old " << f["old"].get<std::string>()
                  << ", new " << f["new"].get<std::string>() << ")\n";
            }
        }
        if (result.contains("variables") && result["variables"].is_array()) {
            for (const json& variable : result["variables"]) {
                o << "    " << variable["id"].get<std::string>() << " "
                  << (variable["attributes"].is_object()
                          ? AttributesToText(variable["attributes"]["value"].get<uint32_t>())
                          : std::string("?"))
                  << " " << (variable["size"].is_number() ? variable["size"].dump() : "?") << "\n";
            }
        }
    }

    // What expect and expect-data compare with. Data is a string after a successful get and null
    // when nothing was read, so an empty value and a missing one stay distinct.
    struct LastResult {
        EFI_STATUS Status = EFI_SUCCESS;
        json Data = nullptr; // hex data of a get
    };

    GlobalOptions global_;
    const ScriptOptions& options_;
    Output& out_;
    std::string flash_;
    // Empty before Run and in the middle of a sweep; a method that uses it must not be called
    // then.
    std::unique_ptr<host::Board> board_;
    LastResult last_;
    size_t failed_ = 0;
    EFI_STATUS first_ = EFI_SUCCESS;
    size_t cutLine_ = 0; // the armed cut's line; 0: none armed
    uint64_t cutCount_ = 0;
    uint64_t cutArmedAt_ = 0;
    // Set by RunLine when the power goes during a line. It keeps WarnUnfiredCut quiet after a
    // reboot has brought the power back.
    bool cutFired_ = false;
    uint64_t boots_ = 0; // reboots so far: each new board counts from zero
    std::vector<uint32_t> wear_; // erases per sector over the boards before this one
};

EFI_STATUS RunScript(const GlobalOptions& global, const ScriptOptions& options, Output& out)
{
    RequireFlash(global);
    std::vector<ScriptOp> ops = ReadScript(options.File);
    ScriptRun run(global, options, out);
    return run.Run(ops);
}

CommandRun DeclareRun(CLI::App& command)
{
    auto options = std::make_shared<ScriptOptions>();
    command.add_option("script", options->File, "Script file, one operation per line, # comments")->required();
    command.add_flag("--keep-going", options->KeepGoing, "Run every line even after one failed");
    command.add_flag("--counters", options->Counters, "Show each line's flash operations, bytes and erases");
    command.add_option("--svg", options->SvgFile, "Draw the store at the end, heat = erases of the whole script");
    command.footer(kScriptHelp);
    return [options](const GlobalOptions& global, Output& out) { return RunScript(global, *options, out); };
}

} // namespace

const Command kRunCommand{
    "run", "Run a script of set/append/get/delete/list/query/cut/reboot lines on one power-on of the board (--flash)",
    DeclareRun};

} // namespace varsim
