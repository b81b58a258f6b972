/*
 * Turns the variable client's calls into direct calls of the trusted SMM variable protocol, found
 * once in the constructor. Each method copies its read-only arguments into local buffers, since
 * the services take plain pointers, and packs the status and outputs into a reply. Failures of a
 * service come back in the status and are not thrown.
 */
#include "host/board/SmmCallerClient.h"

#include <stdexcept>
#include <vector>

namespace host {

SmmCallerClient::SmmCallerClient(HostPlatform& platform) : VariableSmiClient(platform)
{
    VOID* interface = nullptr;
    if (EFI_ERROR(platform.Smst()->SmmLocateProtocol(&TRUSTED_SMM_VARIABLE_PROTOCOL_GUID, nullptr, &interface)) ||
        interface == nullptr) {
        throw std::runtime_error("the trusted SMM variable protocol is not installed");
    }
    protocol_ = static_cast<const TRUSTED_SMM_VARIABLE_PROTOCOL*>(interface);
}

SmiVariableReply SmmCallerClient::GetVariable(std::u16string_view name, const EFI_GUID& guid, uint64_t dataRoom)
{
    std::u16string n(name); // terminated, as the services want it
    EFI_GUID g = guid;
    SmiVariableReply reply;
    std::vector<uint8_t> data(dataRoom);
    UINTN size = dataRoom;
    // With no room the service gets a null buffer and size 0, which serves to ask for the size
    // needed.
    reply.Status = protocol_->GetVariable(n.data(), &g, &reply.Attributes, &size, dataRoom == 0 ? nullptr : data.data());
    reply.DataSize = size;
    // On EFI_BUFFER_TOO_SMALL the size is the one required and may exceed the buffer, so data is
    // copied on success alone.
    if (reply.Status == EFI_SUCCESS) {
        reply.Data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
    }
    return reply;
}

SmiNextNameReply SmmCallerClient::GetNextVariableName(std::u16string_view previous, const EFI_GUID& guid,
                                                      uint64_t nameRoom)
{
    // As over the SMI: without a size, room for just the previous name.
    uint64_t room = nameRoom != 0 ? nameRoom : (previous.size() + 1) * sizeof(CHAR16);
    // One zero unit beyond the room keeps the name terminated. For "Boot" without a nameRoom, the
    // room is 10 bytes and the buffer has 6 units.
    std::vector<CHAR16> buffer(room / sizeof(CHAR16) + 1, 0);
    std::copy(previous.begin(), previous.end(), buffer.begin());
    EFI_GUID g = guid;
    UINTN size = room;
    SmiNextNameReply reply;
    reply.Status = protocol_->GetNextVariableName(&size, buffer.data(), &g);
    reply.NameSize = size;
    if (reply.Status == EFI_SUCCESS) {
        reply.Name.assign(buffer.data());
        reply.Guid = g;
    }
    return reply;
}

EFI_STATUS SmmCallerClient::SetVariable(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
                                        std::span<const uint8_t> data)
{
    std::u16string n(name); // terminated, as the services want it
    EFI_GUID g = guid;
    std::vector<uint8_t> bytes(data.begin(), data.end());
    // Empty data goes out as size 0 with a null pointer, the usual form of a delete.
    return protocol_->SetVariable(n.data(), &g, attributes, bytes.size(), bytes.empty() ? nullptr : bytes.data());
}

SmiQueryReply SmmCallerClient::QueryVariableInfo(uint32_t attributes)
{
    SmiQueryReply reply;
    reply.Status = protocol_->QueryVariableInfo(attributes, &reply.MaximumVariableStorageSize,
                                                &reply.RemainingVariableStorageSize, &reply.MaximumVariableSize);
    return reply;
}

} // namespace host
