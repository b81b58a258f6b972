#include "tools/varsim/Commands.h"

#include <array>

namespace varsim {

namespace {

// In the order --help lists them: making and reading a board first, then
// the pictures and the OS's view, then the rest.
constexpr std::array<const Command*, 22> kCommands = {
    &kInitCommand,   &kListCommand,       &kGetCommand,    &kDumpCommand,     &kSetCommand,    &kDeleteCommand,
    &kQueryCommand,  &kRunCommand,        &kSleepCommand,  &kBoardCommand,    &kCheckCommand,    &kMapCommand,    &kDiffCommand,
    &kMountCommand,  &kExportCommand,     &kImportCommand, &kDemoCommand,     &kSecureBootCommand,
    &kCertCommand,   &kPasswordCommand,   &kMailboxCommand, &kSampleCommand,
};

} // namespace

std::span<const Command* const> CommandTable()
{
    return kCommands;
}

} // namespace varsim
