// password and mailbox: the setup passwords as the operating system's tools
// reach them (request variables through the variable SMI) and the lock
// mailbox they open and close. One power-on per command: the mailbox state
// lives in SMRAM, so a verification and a change go in one command (--current).
#include <memory>

#include <CLI/CLI.hpp>

#include "tools/varsim/BoardCommands.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/PasswordRequests.h"

namespace varsim {

namespace {

struct Answer {
    EFI_STATUS Status = PASSWORD_REQUEST_DONE;
    std::string Reason;
};

// Sends one request and reports it; PASSWORD_REQUEST_DONE is the success.
Answer Request(host::Board& board, const GlobalOptions& global, PasswordRequest request, const std::string& text,
               const char* key, Output& out)
{
    RefusalWatch watch(board);
    EFI_STATUS status = SendPasswordRequest(Caller(global, board), request, text);
    std::string reason = PasswordResultReason(request, status, watch);
    json result = {{"request", PasswordRequestVariable(request)}, {"status", StatusText(status)}, {"reason", reason}};
    out.Emit(key, result, [&](std::ostream& o) {
        o << PasswordRequestVariable(request) << ": " << StatusText(status);
        if (!reason.empty()) {
            o << ": " << reason;
        }
        o << "\n";
    });
    return {status, reason};
}

PasswordRequest ActionOption(const std::string& action)
{
    std::optional<PasswordRequest> request = ParsePasswordRequest(action);
    if (!request) {
        throw UsageFailure(action, "expected verify, set-admin or set-user");
    }
    return *request;
}

} // namespace

EFI_STATUS PasswordOnBoard(host::Board& board, const GlobalOptions& global, const PasswordOptions& options,
                           Output& out)
{
    const PasswordRequest request = ActionOption(options.Action);
    if (options.Arm) {
        (void)board.ArmWriteLock(); // the mailbox shows whether it took
    }
    Answer answer;
    PasswordRequest asked = PasswordRequest::Verify;
    if (options.Current) {
        answer = Request(board, global, asked, *options.Current, "current", out);
    }
    if (answer.Status == PASSWORD_REQUEST_DONE) {
        asked = request;
        answer = Request(board, global, asked, options.Text, "request", out);
    }
    MailboxView mailbox = ReadMailbox();
    out.Emit("mailbox", MailboxJson(mailbox), [&](std::ostream& o) { PrintMailboxText(o, mailbox); });
    if (answer.Status != PASSWORD_REQUEST_DONE) {
        // The request that failed, with the reason its own line gave.
        throw CommandFailure{answer.Status, PasswordRequestVariable(asked), answer.Reason};
    }
    return answer.Status;
}

EFI_STATUS MailboxOnBoard(host::Board& board, const GlobalOptions&, const MailboxOptions& options, Output& out)
{
    if (options.Arm) {
        (void)board.ArmWriteLock(); // the mailbox shows whether it took
    }
    MailboxView mailbox = ReadMailbox();
    out.Emit("mailbox", MailboxJson(mailbox), [&](std::ostream& o) { PrintMailboxText(o, mailbox); });
    return EFI_SUCCESS;
}

namespace {

CommandRun DeclarePassword(CLI::App& command)
{
    auto options = std::make_shared<PasswordOptions>();
    command.add_option("action", options->Action, "verify, set-admin or set-user")->required();
    command.add_option("text", options->Text, "The password (never printed)")->required();
    command.add_option("--current", options->Current, "Verify this password first, in the same power-on");
    command.add_flag("--arm", options->Arm, "Arm the mailbox's write lock first (variable SMI ArmWriteLock)");
    return [options](const GlobalOptions& global, Output& out) {
        RequireFlash(global);
        ActionOption(options->Action); // a wrong word fails before the board powers on
        // PASSWORD_REQUEST_DONE, the request's success, is the command's success.
        (void)OnBootedBoard(global, out, false,
                            [&](host::Board& board) { return PasswordOnBoard(board, global, *options, out); });
        return EFI_SUCCESS;
    };
}

CommandRun DeclareMailbox(CLI::App& command)
{
    auto options = std::make_shared<MailboxOptions>();
    command.add_flag("--arm", options->Arm, "Arm the write lock first");
    return [options](const GlobalOptions& global, Output& out) {
        RequireFlash(global);
        return OnBootedBoard(global, out, false,
                             [&](host::Board& board) { return MailboxOnBoard(board, global, *options, out); });
    };
}

} // namespace

const Command kPasswordCommand{
    "password", "Send a setup password request as the OS-side tools do: verify, set-admin or set-user (--flash)",
    DeclarePassword};
const Command kMailboxCommand{"mailbox",
                              "Show the lock mailbox: locked or not, failed attempts, write lock (--flash)",
                              DeclareMailbox};

} // namespace varsim
