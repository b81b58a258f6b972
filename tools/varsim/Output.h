// The one way a command reports: every command hands its results to an
// Output, which prints them as text for a person or collects them into one
// JSON document for a program. No command writes to a stream itself.
//
// The JSON document of every command has the same envelope:
//   {"command": "get", "status": "EFI_SUCCESS", <the command's fields>, "warnings": [...]}
// and a failure adds {"error": {"subject": ..., "reason": ...}} with the
// failing status. Keys are snake_case. Variables are always the object of
// VariableJson (see VariableOutput.h).
#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/varsim/CommandFailure.h"

namespace varsim {

using json = nlohmann::ordered_json;
using TextWriter = std::function<void(std::ostream&)>;

class Output {
public:
    Output(std::string command, bool json, std::ostream& out, std::ostream& err);
    // The output of one part of a larger command, a script line running a
    // command: the fields are kept for the parent to place (Fields()), in
    // text mode the text goes to text, and warnings and progress are the
    // parent's.
    Output(Output& parent, std::string command, std::ostream& text);

    bool Json() const { return json_; }
    const std::string& Command() const { return command_; }
    // The fields emitted so far, the envelope's command and status included.
    const json& Fields() const { return document_; }

    // One field of the command's result: text mode runs text now, JSON mode
    // keeps value under key.
    void Emit(std::string_view key, json value, const TextWriter& text);
    // One more item of a list the command reports as it goes (script lines,
    // demo steps): text mode prints it at once, JSON mode appends it to key.
    void EmitItem(std::string_view key, json item, const TextWriter& text);
    // Text that only a person wants (progress, headings); nothing in JSON.
    void Text(const TextWriter& text);
    // Raw bytes to standard output (get --raw -); refused under --json.
    void Raw(std::span<const uint8_t> bytes);
    // How far long work has come ("sweep-cuts line 3: cut point 40 of 120"):
    // one line on standard error, rewritten in place, and only when standard
    // error is a terminal and the output is not JSON. Any other output clears
    // it first; EndProgress clears it for good.
    void Progress(const std::string& line);
    void EndProgress();

    // Something the user should know that does not fail the command:
    // "varsim: warning: ..." on standard error, "warnings" in JSON.
    void Warning(const std::string& message);

    // The end of a command that finished with status (EFI_SUCCESS, or the
    // status of a command that ran but found a problem, like check). Prints
    // the JSON document; returns the exit status.
    int Finish(EFI_STATUS status = EFI_SUCCESS);
    // The end of a command that could not finish: "varsim: <command>
    // <subject>: <STATUS>: <reason>" on standard error, and the JSON
    // document with its error under --json.
    int Fail(const CommandFailure& failure);

    static constexpr int kExitSuccess = 0;
    static constexpr int kExitFailure = 1; // an error status, or a problem found
    static constexpr int kExitUsage = 2;   // the command line was wrong

private:
    void PrintDocument();

    std::string command_;
    bool json_;
    Output* parent_ = nullptr; // set for a part of a larger command
    std::ostream& out_;
    std::ostream& err_;
    json document_;
    std::vector<std::string> warnings_;
    bool terminal_ = false;        // standard error is a terminal
    bool progressShown_ = false;   // a progress line stands on it
};

// Indented JSON and a newline; text that is not valid UTF-8 is replaced, never thrown on.
void PrintJson(std::ostream& out, const json& value);

} // namespace varsim
