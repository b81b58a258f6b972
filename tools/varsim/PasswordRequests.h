// The password requests as the operating system's tools send them (UCS-2
// text with its NUL in one of the request variables, through the variable
// SMI), and a debugger's look at the lock mailbox in the driver's SMRAM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/smm/VariableSmiClient.h"
#include "tools/varsim/Output.h"

namespace varsim {

enum class PasswordRequest { Verify, SetAdmin, SetUser };

// "verify", "set-admin" or "set-user"; nullopt for anything else.
std::optional<PasswordRequest> ParsePasswordRequest(const std::string& word);
const char* PasswordRequestVariable(PasswordRequest request);

// Sends the request with text (UTF-8, turned into UCS-2 and terminated);
// EFI_INVALID_PARAMETER for text that is not UTF-8.
EFI_STATUS SendPasswordRequest(host::VariableSmiClient& client, PasswordRequest request, const std::string& text);

// The mailbox as the running driver holds it.
struct MailboxView {
    bool FeatureKnown = false;   // "Setup" has been read
    bool FeatureOn = false;
    bool Locked = false;
    bool LockedAtRuntime = false;
    bool WriteLockArmed = false;
    bool PolicyEnabled = false;
    bool EnforcementSuspended = false;
    unsigned FailedAttempts = 0;
};
// Needs a running driver instance; throws CommandFailure without one.
MailboxView ReadMailbox();
json MailboxJson(const MailboxView& view);
// One line: "mailbox: locked, write lock armed, 2 failed attempts".
void PrintMailboxText(std::ostream& out, const MailboxView& view);

// Why a password request answered status; empty when nothing better than
// the status can be said. Characters: the length of the password sent, when known.
std::string PasswordResultReason(PasswordRequest request, EFI_STATUS status,
                                 std::optional<size_t> characters = std::nullopt);

} // namespace varsim
