// The password requests as the operating system's tools send them (UCS-2
// text with its NUL in one of the request variables, through the variable
// SMI), and a debugger's look at the lock mailbox in the driver's SMRAM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/smm/VariableSmiClient.h"
#include "host/store/LinkedDriverView.h"
#include "tools/varsim/RefusalText.h"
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
using MailboxView = host::MailboxSnapshot;
// Needs a driver linked into varsim; throws CommandFailure without one.
MailboxView ReadMailbox();
json MailboxJson(const MailboxView& view);
// One line: "mailbox: locked, write lock armed, 2 failed attempts".
void PrintMailboxText(std::ostream& out, const MailboxView& view);

// What a password request's answer means: the driver's reason for a
// refusal (watched over the request), what was done for a success.
std::string PasswordResultReason(PasswordRequest request, EFI_STATUS status, const RefusalWatch& watch);

} // namespace varsim
