/*
 * Runs the life of one simulated board for a command: power on from the flash file, boot, let the
 * work send its requests, and power off so that changes reach the file. OnBootedBoard ties
 * BootBoard, the work callback and PowerOff together in that order. Caller picks the client
 * through which requests go, and the enumeration and read helpers work on whichever client they
 * are given. The shared state is the board itself, with its flash content and the status code
 * reports it gathers, from which warnings are drawn. Board and file faults are turned into
 * CommandFailure with an EFI status, a subject and a reason.
 */
#include "tools/varsim/BoardSession.h"

#include <cstring>
#include <exception>
#include <filesystem>

#include "host/board/BoardDescriptionJson.h"
#include "platform/StatusCode.h"
#include "tools/varsim/CommandFailure.h"
#include "tools/varsim/StatusCodeWarnings.h"
#include "tools/varsim/VariableSource.h"
#include "host/store/LinkedDriverView.h"

namespace varsim {

namespace {

// More names than any 256 KiB store plus its volatile twin can hold: a driver
// that keeps answering is going round in circles.
constexpr size_t kMaxNames = 100000;

host::BoardPhase PhaseOption(const std::string& phase)
{
    // Entry i here must match entry i of kBootPhases, since the two are paired by position. The
    // static_assert catches a phase added to one list only, but not two lists in a different
    // order.
    constexpr host::BoardPhase phases[] = {host::BoardPhase::DriverStarted, host::BoardPhase::ReadyToLock,
                                           host::BoardPhase::ReadyToBoot, host::BoardPhase::ExitBootServices,
                                           host::BoardPhase::Runtime};
    static_assert(std::size(phases) == std::size(kBootPhases));
    for (size_t i = 0; i < std::size(kBootPhases); ++i) {
        if (phase == kBootPhases[i]) {
            return phases[i];
        }
    }
    throw UsageFailure(phase, "not a boot phase");
}

// Runs save, a write of the flash file, with its faults as CommandFailure.
template <typename Save>
void WriteFlashFile(host::Board& board, Save&& save)
{
    // The write-protect fault has its own handler ahead of the general one, so it keeps a distinct
    // status. Other standard exceptions become EFI_DEVICE_ERROR with the file's path as subject.
    try {
        save();
    } catch (const host::WriteProtectedFlashFile& error) {
        throw CommandFailure{EFI_WRITE_PROTECTED, "", error.what()};
    } catch (const std::exception& error) {
        throw CommandFailure{EFI_DEVICE_ERROR, board.FlashFilePath().string(), error.what()};
    }
}

} // namespace

bool Reported(host::Board& board, uint32_t value)
{
    for (const host::StatusCodeReport& report : board.Platform().StatusCodes().Reports()) {
        if (report.Value == value) {
            return true;
        }
    }
    return false;
}

void WarnDroppedVariables(host::Board& board, Output& out)
{
    for (const host::StatusCodeReport& report : board.Platform().StatusCodes().Reports()) {
        if (report.Value == NVRAM_ERROR_VARIABLES_DROPPED) {
            out.Warning(board.FlashFilePath().string() + ": " + StatusCodeText(report));
        }
    }
}

const std::string& RequireFlash(const GlobalOptions& global)
{
    if (!global.FlashPath) {
        throw UsageFailure("", "needs --flash FILE (a booted board)");
    }
    return *global.FlashPath;
}

host::BoardDescription BoardDescriptionOption(const GlobalOptions& global)
{
    if (!global.BoardPath) {
        return host::ReferenceBoardDescription();
    }
    try {
        return host::LoadBoardDescriptionFile(*global.BoardPath);
    } catch (const host::BoardFileError& error) {
        throw UsageFailure("--board", error.what());
    }
}

std::unique_ptr<host::Board> BootBoard(const GlobalOptions& global, const std::string& flashFile, Output& out,
                                       bool toOs)
{
    // With toOs the --phase text is not looked at; otherwise a bad phase name is thrown here,
    // before the flash file is touched.
    const host::BoardPhase phase = toOs ? host::BoardPhase::Runtime : PhaseOption(global.Phase);
    std::error_code missing;
    // exists sets the error code when the check itself fails, not when the file is absent. So an
    // absent file is refused here, while one that cannot be examined goes on to the Board
    // constructor.
    if (!global.Create && !std::filesystem::exists(flashFile, missing) && !missing) {
        throw CommandFailure{EFI_NOT_FOUND, flashFile,
                             "no such flash file (varsim init " + flashFile + ", or --create, makes a factory-fresh "
                             "board)"};
    }
    std::unique_ptr<host::Board> board;
    try {
        host::BoardOptions options;
        if (global.DriversPath) {
            options.DriverImages = *global.DriversPath;
        }
        options.Description = BoardDescriptionOption(global);
        board = std::make_unique<host::Board>(
            flashFile, host::FlashFileOptions{.ReadOnly = global.ReadOnly, .Format = global.Format}, false, options);
    } catch (const host::UnrecognisedFlashFile& error) {
        throw CommandFailure{EFI_VOLUME_CORRUPTED, "",
                             std::string(error.what()) + "; nothing was written (--format makes a factory-fresh "
                                                         "board in it)"};
    } catch (const std::exception& error) {
        throw CommandFailure{EFI_LOAD_ERROR, flashFile, error.what()};
    }
    for (const std::string& finding : board->FileFindings()) {
        out.Warning(flashFile + ": " + finding);
    }
    // Taken before BootTo, because booting can itself change the flash; WarnStatusCodes gets this
    // earlier set together with the booted board.
    const std::set<std::string> before = VariablesInFlash(*board);
    EFI_STATUS status = board->BootTo(phase);
    if (EFI_ERROR(status)) {
        throw CommandFailure{status, flashFile, "the board did not boot"};
    }
    WarnStatusCodes(*board, before, out);
    return board;
}

void PowerOff(host::Board& board, const GlobalOptions& global, Output& out)
{
    WarnDroppedVariables(board, out);
    // Asked before the power-off, so the answer describes what was pending when the command ended.
    const bool changed = board.FlashChanged();
    WriteFlashFile(board, [&] { board.PowerOff(); });
    if (changed && global.ReadOnly) {
        out.Warning("--read-only: the changes to " + board.FlashFilePath().string() + " were not written");
    }
}

void SaveFlashNow(host::Board& board)
{
    WriteFlashFile(board, [&] { board.SaveFlash(); });
}

EFI_STATUS OnBootedBoard(const GlobalOptions& global, Output& out, bool toOs,
                         const std::function<EFI_STATUS(host::Board& board)>& work)
{
    std::unique_ptr<host::Board> board = BootBoard(global, RequireFlash(global), out, toOs);
    EFI_STATUS status = EFI_SUCCESS;
    // A CommandFailure from work powers the board off and is then rethrown unchanged, so the
    // caller still sees the command's own status. A status that work returns takes the normal path
    // below, even an error.
    try {
        status = work(*board);
    } catch (const CommandFailure&) {
        PowerOff(*board, global, out); // what the command wrote before it failed stays written
        throw;
    }
    PowerOff(*board, global, out);
    return status;
}

host::VariableSmiClient& Caller(const GlobalOptions& global, host::Board& board)
{
    if (!global.Smm) {
        return board.Client();
    }
    try {
        return board.SmmClient();
    } catch (const std::exception& error) {
        throw CommandFailure{EFI_NOT_FOUND, "", error.what()};
    }
}

std::vector<Variable> EnumerateThroughSmi(host::VariableSmiClient& client)
{
    std::vector<Variable> variables;
    std::u16string previous;
    EFI_GUID guid{};
    uint64_t nameRoom = 0;
    // A name usually takes two calls: one with no room, which answers the size, and one with that
    // room. A reply of EFI_BUFFER_TOO_SMALL with NameSize 18 sets nameRoom to 18 and asks again
    // after the same previous name. The bound counts variables found, not calls.
    while (variables.size() <= kMaxNames) {
        host::SmiNextNameReply next = client.GetNextVariableName(previous, guid, nameRoom);
        if (next.Status == EFI_NOT_FOUND) {
            return variables;
        }
        // A retry needs a larger size than the room already given, so retries cannot repeat the
        // same request. A "too small" that asks for no more falls through to the error below.
        if (next.Status == EFI_BUFFER_TOO_SMALL && next.NameSize > nameRoom) {
            nameRoom = next.NameSize;
            continue;
        }
        if (EFI_ERROR(next.Status)) {
            throw CommandFailure{next.Status, "", "GetNextVariableName failed after " +
                                                      std::to_string(variables.size()) + " names"};
        }
        // The next name is sized afresh from 0. Name and GUID move on together, since the pair
        // tells the driver where to continue.
        nameRoom = 0;
        variables.push_back(ReadThroughSmi(client, {next.Name, next.Guid}));
        previous = next.Name;
        guid = next.Guid;
    }
    throw CommandFailure{EFI_ABORTED, "", "the enumeration does not end"};
}

Variable ReadThroughSmi(host::VariableSmiClient& client, const VariableId& id)
{
    Variable value;
    value.Name = id.Name;
    value.Guid = id.Guid;
    // Asking with size 0 makes the driver answer with the size needed. Any other status, such as
    // EFI_NOT_FOUND, skips the second call and lands in the result without an exception.
    host::SmiVariableReply reply = client.GetVariable(id.Name, id.Guid, 0);
    if (reply.Status == EFI_BUFFER_TOO_SMALL) {
        reply = client.GetVariable(id.Name, id.Guid, reply.DataSize);
    }
    value.Status = reply.Status;
    if (!EFI_ERROR(reply.Status)) {
        value.Attributes = reply.Attributes;
        value.Data = std::move(reply.Data);
        value.Data.resize(reply.DataSize);
        value.Source = VariableSource(id);
    }
    return value;
}

const NvramStore& RegisteredMainStore(const host::Board& board, const std::string& subject)
{
    const NvramStore* main = host::LinkedMainStore();
    // board.Images() picks between the two explanations for a null store.
    if (main == nullptr) {
        throw CommandFailure{EFI_NOT_READY, subject,
                             board.Images() != nullptr ? "the driver image keeps its stores to itself (drop --drivers)"
                                                       : "no main store registered"};
    }
    return *main;
}

} // namespace varsim
