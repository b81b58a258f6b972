#include <vector>

#include "host/store/StoreSession.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/Output.h"
#include "varstore/store/VariableRead.h"

namespace varsim {

namespace {

// A stored name is at most one record long; as UCS-2 it is twice that.
constexpr UINTN kMaxNameBytes = 2 * (NVAR_MAX_SIZE + 2);

// Asks GetVariable for attributes and size only: a zero-sized buffer makes it
// report both with EFI_BUFFER_TOO_SMALL.
void ReadAttributesAndSize(ListedVariable& variable)
{
    std::u16string name = variable.Name;
    EFI_GUID guid = variable.Guid;
    UINT32 attributes = 0;
    UINTN size = 0;
    EFI_STATUS status = GetVariable(name.data(), &guid, &attributes, &size, nullptr);
    if (status == EFI_BUFFER_TOO_SMALL || status == EFI_SUCCESS) {
        variable.Attributes = attributes;
        variable.Size = size;
        variable.Status = EFI_SUCCESS;
    } else {
        variable.Status = status;
    }
}

// The enumeration the way an operating system runs it: start with an empty
// name, pass each answer back, grow the buffer on EFI_BUFFER_TOO_SMALL, stop
// at EFI_NOT_FOUND.
std::vector<ListedVariable> EnumerateVariables(host::StoreSession& session)
{
    // Every answer is a distinct record of some store, so a driver that keeps
    // answering beyond that many names is going round in circles.
    const uint64_t maxNames =
        2 * (session.MainImage().size() + session.VolatileImage().size()) / NVAR_MIN_SIZE + 16;

    std::vector<ListedVariable> variables;
    std::vector<CHAR16> name(64, 0);
    EFI_GUID guid{};
    for (uint64_t calls = 0;; ++calls) {
        if (variables.size() > maxNames || calls > 2 * maxNames) {
            throw CommandFailure{EFI_ABORTED, "", "enumeration does not end"};
        }
        UINTN nameSize = name.size() * sizeof(CHAR16);
        EFI_STATUS status = GetNextVariableName(&nameSize, name.data(), &guid);
        if (status == EFI_NOT_FOUND) {
            return variables;
        }
        if (status == EFI_BUFFER_TOO_SMALL) {
            if (nameSize <= name.size() * sizeof(CHAR16) || nameSize > kMaxNameBytes) {
                throw CommandFailure{EFI_BAD_BUFFER_SIZE, "", "impossible name size"};
            }
            name.resize((nameSize + 1) / sizeof(CHAR16), 0); // keeps the previous name in place
            continue;
        }
        if (EFI_ERROR(status)) {
            throw CommandFailure{status, "", "GetNextVariableName"};
        }
        ListedVariable variable;
        for (CHAR16 c : name) {
            if (c == 0) {
                break;
            }
            variable.Name += c;
        }
        variable.Guid = guid;
        ReadAttributesAndSize(variable);
        variables.push_back(std::move(variable));
    }
}

} // namespace

void RunList(const GlobalOptions& global, std::ostream& out)
{
    std::vector<ListedVariable> variables;
    if (global.FlashPath) {
        std::unique_ptr<host::Board> board = BootBoard(*global.FlashPath);
        variables = EnumerateThroughSmi(Caller(*board));
        board->PowerOff(); // start-up may have written the part
    } else {
        StoreImage image = LoadStoreImage(global.ImagePath);
        host::StoreSession session(std::move(image.Bytes));
        variables = EnumerateVariables(session);
    }
    if (global.Json) {
        PrintJson(out, ListToJson(variables));
    } else {
        PrintListText(out, variables);
    }
}

} // namespace varsim
