// What the board commands do once the board is on. The command line boots
// the board for one of them (OnBootedBoard, BoardSession.h) and powers it off after it; a
// script runs them line after line on the board it keeps on. A script line
// and its command therefore send the same requests, give the same reasons
// and report the same fields. Each reports through out and throws
// CommandFailure when the board refuses, as the command does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/board/Board.h"
#include "tools/varsim/GlobalOptions.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/Output.h"

namespace varsim {

struct SetOptions {
    std::string Variable;              // NAME-GUID, or NAME with Guid
    std::optional<std::string> Guid;
    std::string Attributes = "NV,BS,RT";
    std::optional<std::string> Data;   // hex bytes
    std::optional<std::string> String; // text, stored with a terminating NUL
    std::optional<std::string> Utf16;  // text as UCS-2 little-endian, with a terminating NUL
    std::optional<std::string> File;   // the data is the file's bytes ("-": standard input)
};

struct DeleteOptions {
    std::string Variable;
    std::optional<std::string> Guid;
};

struct GetOptions {
    std::string Variable;                 // NAME-GUID, or NAME with Guid
    std::optional<std::string> Guid;
    std::optional<std::string> RawFile;   // write the data here instead of dumping it
};

struct SleepOptions {
    std::string Transition;            // s3, s4, s5 or power-button
    double HoldMs = 0;                 // the power button is held down this long
    bool HoldForever = false;          // ... or never released
    std::vector<std::string> Setup;    // OFFSET=VALUE bytes of "Setup" for this run
    bool Raw = false;                  // each decoded step's accesses too
};

struct PasswordOptions {
    std::string Action;                  // verify, set-admin, set-user
    std::string Text;                    // never printed
    std::optional<std::string> Current;  // verified first, in the same power-on
    bool Arm = false;                    // arm the write lock first
};

struct MailboxOptions {
    bool Arm = false;
};

// A SetVariable request as the options give it: the name, the attributes
// and the data read and checked before the board is touched.
struct VariableWrite {
    VariableId Id;
    uint32_t Attributes = 0; // EFI_VARIABLE_APPEND_WRITE included for an append
    std::vector<uint8_t> Data;
};

// set's data: exactly one of --data, --string, --utf16 and --file, read and
// checked; throws a usage failure for data that does not parse.
std::vector<uint8_t> SetData(const SetOptions& options);

// set and delete: the request of the options; throws a usage failure for
// options that do not parse.
VariableWrite SetRequest(const SetOptions& options);
VariableWrite DeleteRequest(const DeleteOptions& options);

// SetVariable; a refusal fails with its reason. Reports the variable as it
// reads back afterwards.
EFI_STATUS WriteOnBoard(host::Board& board, const GlobalOptions& global, const std::string& subject,
                        const VariableWrite& write, Output& out);
// GetVariable, decoded as the OS's tools show the well-known variables.
EFI_STATUS GetOnBoard(host::Board& board, const GlobalOptions& global, const VariableId& id,
                      const GetOptions& options, Output& out);
// Every variable as GetNextVariableName enumerates them.
EFI_STATUS ListOnBoard(host::Board& board, const GlobalOptions& global, Output& out);
// QueryVariableInfo for these attributes (subject: the attributes as written).
EFI_STATUS QueryOnBoard(host::Board& board, const GlobalOptions& global, uint32_t attributes,
                        const std::string& subject, Output& out);
// Enters the transition and reports SleepPrepSmm's bus accesses decoded and
// the devices' state afterwards. The setup bytes stay in the driver's copy
// of "Setup" until the board powers off.
EFI_STATUS SleepOnBoard(host::Board& board, const GlobalOptions& global, const SleepOptions& options, Output& out);
// What sleep says when the power button was still held at the driver's last poll.
inline constexpr const char* kButtonHeldText =
    "the power button was still held at the driver's last poll: the handler stopped waiting and went on";
// A password request as the OS-side tools send it, and the mailbox
// afterwards. Answers PASSWORD_REQUEST_DONE, its success; any other answer fails.
EFI_STATUS PasswordOnBoard(host::Board& board, const GlobalOptions& global, const PasswordOptions& options,
                           Output& out);
// The lock mailbox as the driver holds it.
EFI_STATUS MailboxOnBoard(host::Board& board, const GlobalOptions& global, const MailboxOptions& options,
                          Output& out);
// The Secure Boot mode, the variables that publish it and what PK, KEK, db
// and dbx hold, with their certificates.
EFI_STATUS SecureBootOnBoard(host::Board& board, const GlobalOptions& global, Output& out);

} // namespace varsim
