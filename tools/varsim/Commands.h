// The subcommands of varsim. Each loads the image, opens it into a driver
// instance, asks the driver what it asks, and hands the result to the
// Output, which prints it as text or JSON. With --flash the image is a whole
// board's flash part instead: the board boots from it and the commands ask
// through the variable SMI, as the operating system does. A command that
// cannot finish throws CommandFailure; a command returns the status it
// finished with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/smm/VariableSmiClient.h"
#include "tools/varsim/GlobalOptions.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/Output.h"

namespace varsim {

struct GetOptions {
    std::string Variable;                 // NAME-GUID, or NAME with Guid
    std::optional<std::string> Guid;
    std::optional<std::string> RawFile;   // write the data here instead of dumping it
};

struct SetOptions {
    std::string Variable;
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

struct QueryOptions {
    std::string Attributes = "NV,BS,RT";
};

struct CertOptions {
    std::string File; // a DER certificate, or PEM holding one
};

struct ScriptOptions {
    std::string File;
    bool KeepGoing = false; // run every line even after one failed
    bool Counters = false;  // each line's flash counters
    std::optional<std::string> SvgFile; // the map at the end, with the script's erase counts
};

// The script language, for run --help.
extern const char* const kScriptHelp;

struct PasswordOptions {
    std::string Action;                  // verify, set-admin, set-user
    std::string Text;                    // never printed
    std::optional<std::string> Current;  // verified first, in the same power-on
    bool Arm = false;                    // arm the write lock first
};

struct MailboxOptions {
    bool Arm = false;
};

struct SleepOptions {
    std::string Transition;            // s3, s4, s5 or power-button
    double HoldMs = 0;                 // the power button is held down this long
    bool HoldForever = false;          // ... or never released
    std::vector<std::string> Setup;    // OFFSET=VALUE bytes of "Setup" for this run
    bool Raw = false;                  // each decoded step's accesses too
};

struct CheckOptions {
    std::string File;
};

struct MapOptions {
    std::string SvgFile; // "-": standard output
};

struct DiffOptions {
    std::string First;
    std::string Second;
};

struct MountOptions {
    std::string Directory;
    bool Force = false; // mount over a directory that is not empty
};

struct DirectoryOptions {
    std::string Directory;
};

struct ImportOptions {
    std::string Directory;
    bool DeleteMissing = false; // delete the variables that have no file in Directory
};

// NAME-GUID, or NAME with a separate GUID; throws CommandFailure when neither parses.
VariableId ParseVariableTarget(const std::string& variable, const std::optional<std::string>& guid);

// Attribute text (NV,BS,RT,... or a number); throws CommandFailure when it is neither.
uint32_t AttributesOption(const std::string& text);
// Hex digits, two per byte, spaces and colons ignored; throws CommandFailure when malformed.
std::vector<uint8_t> ParseHexBytes(const std::string& text);

// Makes the file (or the --flash file) a factory-fresh board and boots it once.
EFI_STATUS RunInit(const GlobalOptions& global, const std::optional<std::string>& file, Output& out);

// Every variable as the driver enumerates it.
EFI_STATUS RunList(const GlobalOptions& global, Output& out);

// One variable: attributes, size and a hex dump of its data.
EFI_STATUS RunGet(const GlobalOptions& global, const GetOptions& options, Output& out);

// The record map of the main store and of each defaults image inside it.
EFI_STATUS RunDump(const GlobalOptions& global, Output& out);

// Board commands (--flash required): SetVariable, deletion, QueryVariableInfo.
EFI_STATUS RunSet(const GlobalOptions& global, const SetOptions& options, Output& out);
EFI_STATUS RunDelete(const GlobalOptions& global, const DeleteOptions& options, Output& out);
EFI_STATUS RunQuery(const GlobalOptions& global, const QueryOptions& options, Output& out);

// A script of variable operations, power cuts and reboots on one board
// (--flash required): every line's result is reported. Throws
// CommandFailure naming the line for a line it cannot parse, before the
// board is touched. Finishes with the status of the first failed line.
EFI_STATUS RunScript(const GlobalOptions& global, const ScriptOptions& options, Output& out);

// A guided tour of a fresh board in a temporary directory: first boot, the
// OS view, a boot option, a power cut in the middle of a write and the
// recovering reboot, the flash counters.
EFI_STATUS RunDemo(const GlobalOptions& global, Output& out);

// A certificate parsed the way key enrolment parses the first certificate of
// an X.509 signature list: the fields the firmware keeps, or the rule that
// made it refuse the certificate (EFI_INVALID_PARAMETER, as enrolment answers).
// secureboot: the mode, the published mode variables and what PK, KEK, db
// and dbx hold, with their certificates.
EFI_STATUS RunSecureBoot(const GlobalOptions& global, Output& out);
// The same in short for a script line: mode, SetupMode, SecureBoot,
// VendorKeys and which key variables are enrolled.
json SecureBootSummary(host::VariableSmiClient& caller);

EFI_STATUS RunCert(const GlobalOptions& global, const CertOptions& options, Output& out);
// The board's variables as an efivarfs-compatible file system on a
// directory (FUSE), served until unmounted or SIGTERM; the flash file is
// written on fsync and when the board powers off.
EFI_STATUS RunMount(const GlobalOptions& global, const MountOptions& options, Output& out);
// The same layout in a plain directory: one file per variable.
EFI_STATUS RunExport(const GlobalOptions& global, const DirectoryOptions& options, Output& out);
// The Name-GUID files of a directory whose attributes or data differ from
// the board's, written with SetVariable in name order; with --delete-missing
// the variables without a file are deleted. Other entries are named as
// ignored; one summary line counts what was written, unchanged, deleted,
// refused and ignored. Finishes with the status of the first refusal.
EFI_STATUS RunImport(const GlobalOptions& global, const ImportOptions& options, Output& out);

// The store's fsck: per copy, the header state and the copy the firmware
// takes; damaged records, intact records beyond damage, GUID indices
// without an entry, chains that end early, reclaimable space. Finishes with
// EFI_VOLUME_CORRUPTED unless the store is clean.
EFI_STATUS RunCheck(const GlobalOptions& global, const CheckOptions& options, Output& out);

// A password request as the OS-side tools send it (--flash): the result
// status, PASSWORD_REQUEST_DONE on success, and the mailbox afterwards.
EFI_STATUS RunPassword(const GlobalOptions& global, const PasswordOptions& options, Output& out);
// The lock mailbox of the booted board as the driver holds it (--flash).
EFI_STATUS RunMailbox(const GlobalOptions& global, const MailboxOptions& options, Output& out);
// Boots the board (--flash), enters the transition and shows SleepPrepSmm's
// bus accesses decoded, and the devices' state afterwards. --setup bytes
// change the driver's copy of "Setup" for this run only; the flash keeps its
// variables.
EFI_STATUS RunSleep(const GlobalOptions& global, const SleepOptions& options, Output& out);

// The store as an SVG picture: copies, sectors, records by state, erase heat, defaults images.
EFI_STATUS RunMap(const GlobalOptions& global, const MapOptions& options, Output& out);
// Two flash files or images by variable and by record; finishes with
// EFI_NOT_FOUND (exit status 1) when they differ, as diff does.
EFI_STATUS RunDiff(const GlobalOptions& global, const DiffOptions& options, Output& out);

// Writes the built-in sample image to a file.
EFI_STATUS RunSample(const GlobalOptions& global, const std::string& file, Output& out);

} // namespace varsim
