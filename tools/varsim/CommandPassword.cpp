// password and mailbox: the setup passwords as the operating system's tools
// reach them (request variables through the variable SMI) and the lock
// mailbox they open and close. One power-on per command: the mailbox state
// lives in SMRAM, so a verification and a change go in one command (--current).
#include "host/image/Ucs2.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/PasswordRequests.h"

namespace varsim {

namespace {

// Sends one request and reports it; PASSWORD_REQUEST_DONE is the success.
EFI_STATUS Request(host::Board& board, const GlobalOptions& global, PasswordRequest request, const std::string& text,
                   const char* key, Output& out)
{
    EFI_STATUS status = SendPasswordRequest(Caller(global, board), request, text);
    std::optional<std::u16string> units = host::Utf8ToUcs2(text);
    std::string reason =
        PasswordResultReason(request, status, units ? std::optional<size_t>(units->size()) : std::nullopt);
    json result = {{"request", PasswordRequestVariable(request)}, {"status", StatusText(status)}, {"reason", reason}};
    out.Emit(key, result, [&](std::ostream& o) {
        o << PasswordRequestVariable(request) << ": " << StatusText(status);
        if (!reason.empty()) {
            o << ": " << reason;
        }
        o << "\n";
    });
    return status;
}

} // namespace

EFI_STATUS RunPassword(const GlobalOptions& global, const PasswordOptions& options, Output& out)
{
    const std::string& flash = RequireFlash(global);
    std::optional<PasswordRequest> request = ParsePasswordRequest(options.Action);
    if (!request) {
        throw UsageFailure(options.Action, "expected verify, set-admin or set-user");
    }
    std::unique_ptr<host::Board> board = BootBoard(global, flash, out);
    if (options.Arm) {
        (void)board->ArmWriteLock();
    }
    EFI_STATUS status = PASSWORD_REQUEST_DONE;
    if (options.Current) {
        status = Request(*board, global, PasswordRequest::Verify, *options.Current, "current", out);
    }
    bool sent = false;
    if (status == PASSWORD_REQUEST_DONE) {
        status = Request(*board, global, *request, options.Text, "request", out);
        sent = true;
    }
    MailboxView mailbox = ReadMailbox();
    PowerOff(*board, global, out);
    out.Emit("mailbox", MailboxJson(mailbox), [&](std::ostream& o) { PrintMailboxText(o, mailbox); });
    if (status != PASSWORD_REQUEST_DONE) {
        PasswordRequest failed = options.Current && request != PasswordRequest::Verify && !sent ? PasswordRequest::Verify
                                                                                               : *request;
        throw CommandFailure{status, PasswordRequestVariable(failed), PasswordResultReason(failed, status)};
    }
    return EFI_SUCCESS;
}

EFI_STATUS RunMailbox(const GlobalOptions& global, const MailboxOptions& options, Output& out)
{
    const std::string& flash = RequireFlash(global);
    std::unique_ptr<host::Board> board = BootBoard(global, flash, out);
    if (options.Arm) {
        (void)board->ArmWriteLock();
    }
    MailboxView mailbox = ReadMailbox();
    PowerOff(*board, global, out);
    out.Emit("mailbox", MailboxJson(mailbox), [&](std::ostream& o) { PrintMailboxText(o, mailbox); });
    return EFI_SUCCESS;
}

} // namespace varsim
