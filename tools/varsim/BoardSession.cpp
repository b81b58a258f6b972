#include "tools/varsim/BoardSession.h"

#include <exception>

#include "tools/varsim/CommandFailure.h"

namespace varsim {

namespace {

// More names than any 256 KiB store plus its volatile twin can hold: a driver
// that keeps answering is going round in circles.
constexpr size_t kMaxNames = 100000;

} // namespace

namespace {

struct CallerSettings {
    host::BoardPhase Phase = host::BoardPhase::Runtime;
    bool Smm = false;
};

CallerSettings& Settings()
{
    static CallerSettings settings;
    return settings;
}

std::unique_ptr<host::Board> PowerOnAndBoot(const std::string& flashFile, host::BoardPhase phase)
{
    std::unique_ptr<host::Board> board;
    try {
        board = std::make_unique<host::Board>(flashFile);
    } catch (const std::exception& error) {
        throw CommandFailure{EFI_LOAD_ERROR, flashFile, error.what()};
    }
    EFI_STATUS status = board->BootTo(phase);
    if (EFI_ERROR(status)) {
        throw CommandFailure{status, flashFile, "boot failed"};
    }
    return board;
}

} // namespace

void ConfigureCaller(const std::string& phase, bool smm)
{
    constexpr host::BoardPhase phases[] = {host::BoardPhase::DriverStarted, host::BoardPhase::ReadyToLock,
                                           host::BoardPhase::ReadyToBoot, host::BoardPhase::ExitBootServices,
                                           host::BoardPhase::Runtime};
    for (size_t i = 0; i < std::size(kBootPhases); ++i) {
        if (phase == kBootPhases[i]) {
            Settings().Phase = phases[i];
        }
    }
    Settings().Smm = smm;
}

std::unique_ptr<host::Board> BootBoard(const std::string& flashFile)
{
    return PowerOnAndBoot(flashFile, Settings().Phase);
}

std::unique_ptr<host::Board> BootBoardToOs(const std::string& flashFile)
{
    return PowerOnAndBoot(flashFile, host::BoardPhase::Runtime);
}

host::VariableSmiClient& Caller(host::Board& board)
{
    if (!Settings().Smm) {
        return board.Client();
    }
    try {
        return board.SmmClient();
    } catch (const std::exception& error) {
        throw CommandFailure{EFI_NOT_FOUND, "", error.what()};
    }
}

std::vector<ListedVariable> EnumerateThroughSmi(host::VariableSmiClient& client)
{
    std::vector<ListedVariable> variables;
    std::u16string previous;
    EFI_GUID guid{};
    uint64_t nameRoom = 0;
    while (variables.size() <= kMaxNames) {
        host::SmiNextNameReply next = client.GetNextVariableName(previous, guid, nameRoom);
        if (next.Status == EFI_NOT_FOUND) {
            return variables;
        }
        if (next.Status == EFI_BUFFER_TOO_SMALL && next.NameSize > nameRoom) {
            nameRoom = next.NameSize;
            continue;
        }
        if (EFI_ERROR(next.Status)) {
            throw CommandFailure{next.Status, "", "GetNextVariableName"};
        }
        nameRoom = 0;
        ListedVariable variable{next.Name, next.Guid};
        host::SmiVariableReply probe = client.GetVariable(next.Name, next.Guid, 0);
        if (probe.Status == EFI_BUFFER_TOO_SMALL || probe.Status == EFI_SUCCESS) {
            host::SmiVariableReply full = client.GetVariable(next.Name, next.Guid, probe.DataSize);
            variable.Status = full.Status;
            variable.Attributes = full.Attributes;
            variable.Size = full.DataSize;
        } else {
            variable.Status = probe.Status;
        }
        variables.push_back(std::move(variable));
        previous = next.Name;
        guid = next.Guid;
    }
    throw CommandFailure{EFI_ABORTED, "", "enumeration does not end"};
}

VariableValue ReadThroughSmi(host::VariableSmiClient& client, const VariableId& id, const std::string& subject)
{
    host::SmiVariableReply reply = client.GetVariable(id.Name, id.Guid, 0);
    if (reply.Status == EFI_BUFFER_TOO_SMALL) {
        reply = client.GetVariable(id.Name, id.Guid, reply.DataSize);
    }
    if (EFI_ERROR(reply.Status)) {
        throw CommandFailure{reply.Status, subject, ""};
    }
    VariableValue value;
    value.Name = id.Name;
    value.Guid = id.Guid;
    value.Attributes = reply.Attributes;
    value.Data = std::move(reply.Data);
    value.Data.resize(reply.DataSize);
    return value;
}

} // namespace varsim
