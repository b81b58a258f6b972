#include "tools/varsim/ImageReads.h"

#include "tools/varsim/CommandFailure.h"
#include "tools/varsim/VariableSource.h"
#include "varstore/ReadServices.h"

namespace varsim {

namespace {

// A stored name is at most one record long; as UCS-2 it is twice that.
constexpr UINTN kMaxNameBytes = 2 * (NVAR_MAX_SIZE + 2);

} // namespace

Variable ReadFromImage(const VariableId& id)
{
    Variable value;
    value.Name = id.Name;
    value.Guid = id.Guid;
    std::u16string name = id.Name;
    EFI_GUID guid = id.Guid;
    UINTN size = 0;
    EFI_STATUS status = GetVariable(name.data(), &guid, &value.Attributes, &size, nullptr);
    if (status == EFI_BUFFER_TOO_SMALL) {
        value.Data.resize(size);
        status = GetVariable(name.data(), &guid, &value.Attributes, &size, value.Data.data());
    }
    value.Status = status;
    if (EFI_ERROR(status)) {
        value.Data.clear();
        value.Attributes = 0;
        return value;
    }
    value.Data.resize(size);
    value.Source = VariableSource(id);
    return value;
}

// The enumeration the way an operating system runs it: start with an empty
// name, pass each answer back, grow the buffer on EFI_BUFFER_TOO_SMALL, stop
// at EFI_NOT_FOUND.
std::vector<Variable> EnumerateImage(host::StoreSession& session)
{
    // Every answer is a distinct record of some store, so a driver that keeps
    // answering beyond that many names is going round in circles.
    const uint64_t maxNames =
        2 * (session.MainImage().size() + session.VolatileImage().size()) / NVAR_MIN_SIZE + 16;

    std::vector<Variable> variables;
    std::vector<CHAR16> name(64, 0);
    EFI_GUID guid{};
    for (uint64_t calls = 0;; ++calls) {
        if (variables.size() > maxNames || calls > 2 * maxNames) {
            throw CommandFailure{EFI_ABORTED, "", "the enumeration does not end"};
        }
        UINTN nameSize = name.size() * sizeof(CHAR16);
        EFI_STATUS status = GetNextVariableName(&nameSize, name.data(), &guid);
        if (status == EFI_NOT_FOUND) {
            return variables;
        }
        if (status == EFI_BUFFER_TOO_SMALL) {
            if (nameSize <= name.size() * sizeof(CHAR16) || nameSize > kMaxNameBytes) {
                throw CommandFailure{EFI_BAD_BUFFER_SIZE, "", "GetNextVariableName asked for an impossible name size"};
            }
            name.resize((nameSize + 1) / sizeof(CHAR16), 0); // keeps the previous name in place
            continue;
        }
        if (EFI_ERROR(status)) {
            throw CommandFailure{status, "", "GetNextVariableName failed after " + std::to_string(variables.size()) +
                                                 " names"};
        }
        VariableId id;
        for (CHAR16 c : name) {
            if (c == 0) {
                break;
            }
            id.Name += c;
        }
        id.Guid = guid;
        variables.push_back(ReadFromImage(id));
    }
}

} // namespace varsim
