#include "tools/varsim/Output.h"

#include <iostream>

#include <unistd.h>

namespace varsim {

Output::Output(std::string command, bool json, std::ostream& out, std::ostream& err)
    : command_(std::move(command)), json_(json), out_(out), err_(err),
      terminal_(&err == &std::cerr && ::isatty(STDERR_FILENO) == 1)
{
    document_ = {{"command", command_}, {"status", nullptr}};
}

Output::Output(Output& parent, std::string command, std::ostream& text)
    : command_(std::move(command)), json_(parent.json_), parent_(&parent), out_(text), err_(parent.err_)
{
    document_ = json::object();
}

void Output::Progress(const std::string& line)
{
    if (parent_ != nullptr) {
        parent_->Progress(line);
        return;
    }
    if (json_ || !terminal_) {
        return;
    }
    err_ << "\r" << line << "\033[K" << std::flush;
    progressShown_ = true;
}

void Output::EndProgress()
{
    if (parent_ != nullptr) {
        parent_->EndProgress();
        return;
    }
    if (progressShown_) {
        err_ << "\r\033[K" << std::flush;
        progressShown_ = false;
    }
}

void Output::Emit(std::string_view key, json value, const TextWriter& text)
{
    EndProgress();
    if (!json_ && text) {
        text(out_);
    }
    if (json_ || parent_ != nullptr) {
        document_[std::string(key)] = std::move(value);
    }
}

void Output::EmitItem(std::string_view key, json item, const TextWriter& text)
{
    EndProgress();
    if (!json_ && text) {
        text(out_);
        out_.flush(); // a long script shows its lines as they run
    }
    if (json_ || parent_ != nullptr) {
        json& list = document_[std::string(key)];
        if (!list.is_array()) {
            list = json::array();
        }
        list.push_back(std::move(item));
    }
}

void Output::Text(const TextWriter& text)
{
    EndProgress();
    if (!json_ && text) {
        text(out_);
    }
}

void Output::Raw(std::span<const uint8_t> bytes)
{
    if (json_) {
        throw UsageFailure("-", "raw data and --json cannot share standard output");
    }
    out_.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void Output::Warning(const std::string& message)
{
    if (parent_ != nullptr) {
        parent_->Warning(message);
        return;
    }
    EndProgress();
    warnings_.push_back(message);
    if (!json_) {
        err_ << "varsim: warning: " << message << "\n";
    }
}

void Output::PrintDocument()
{
    if (!warnings_.empty()) {
        document_["warnings"] = warnings_;
    }
    PrintJson(out_, document_);
}

int Output::Finish(EFI_STATUS status)
{
    EndProgress();
    if (json_) {
        document_["status"] = StatusText(status);
        PrintDocument();
    }
    out_.flush();
    if (!out_) {
        return kExitFailure;
    }
    return EFI_ERROR(status) ? kExitFailure : kExitSuccess;
}

int Output::Fail(const CommandFailure& failure)
{
    EndProgress();
    std::string message = "varsim";
    if (!command_.empty()) {
        message += ": " + command_;
    }
    if (!failure.Subject.empty()) {
        message += (command_.empty() ? ": " : " ") + failure.Subject;
    }
    message += ": " + StatusText(failure.Status);
    if (!failure.Reason.empty()) {
        message += ": " + failure.Reason;
    }
    err_ << message << "\n";
    if (json_) {
        document_["status"] = StatusText(failure.Status);
        document_["error"] = {{"subject", failure.Subject},
                              {"reason", failure.Reason.empty() ? json(nullptr) : json(failure.Reason)}};
        PrintDocument();
    }
    out_.flush();
    return failure.Usage ? kExitUsage : kExitFailure;
}

void PrintJson(std::ostream& out, const json& value)
{
    out << value.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

} // namespace varsim
