#include "host/smm/VariableSmiClient.h"

#include <cstring>
#include <stdexcept>

#include "platform/Guids.h"

namespace host {

using namespace varsmi;

// The transport error wins, because after a failed Communicate the message may still hold the
// request. A message under 8 bytes has no room for the status field.
EFI_STATUS SmiExchange::Status() const
{
    if (Communicate != EFI_SUCCESS) {
        return Communicate;
    }
    return Reply.size() >= 8 ? Get64At(Reply, 0) : EFI_BAD_BUFFER_SIZE;
}

// The platform must outlive the client: buffer_ returns its memory to platform.Os() on
// destruction.
VariableSmiClient::VariableSmiClient(HostPlatform& platform, std::size_t capacity, std::size_t offset)
    : communication_(platform), buffer_(platform.Os(), capacity, offset)
{
}

void VariableSmiClient::Load(std::span<const uint8_t> message)
{
    if (!Fits(message.size())) {
        throw std::length_error("variable SMI message larger than the communication buffer");
    }
    uint8_t* base = buffer_.Data();
    std::memcpy(base, &NVRAM_MAILBOX_GUID, sizeof(EFI_GUID));
    const UINT64 length = message.size();
    std::memcpy(base + SmmCommunicateMessageLengthOffset, &length, sizeof(length));
    if (!message.empty()) {
        std::memcpy(Message(), message.data(), message.size());
    }
    loaded_ = message.size();
}

EFI_STATUS VariableSmiClient::Raise()
{
    const UINT64 length = loaded_;
    std::memcpy(buffer_.Data() + SmmCommunicateMessageLengthOffset, &length, sizeof(length));
    UINTN size = SmmCommunicateHeaderSize + loaded_;
    return communication_.Communicate(buffer_.Data(), &size);
}

SmiExchange VariableSmiClient::Send(std::span<const uint8_t> message)
{
    Load(message);
    SmiExchange exchange;
    exchange.Communicate = Raise();
    exchange.Reply.assign(Message(), Message() + message.size());
    return exchange;
}

SmiVariableReply VariableSmiClient::GetVariable(std::u16string_view name, const EFI_GUID& guid, uint64_t dataRoom)
{
    SmiExchange x = Send(GetVariableRequest(name, guid, dataRoom));
    SmiVariableReply r;
    r.Status = x.Status();
    if (x.Communicate != EFI_SUCCESS) {
        return r;
    }
    // Read on a service error too, so that the caller learns the size needed.
    r.Attributes = Get32At(x.Reply, kAccessAttributes);
    r.DataSize = Get64At(x.Reply, kAccessDataSize);
    // A size above dataRoom is reported but not copied. The data follows the name, so its offset
    // is the fixed part plus the name size.
    if (r.Status == EFI_SUCCESS && r.DataSize <= dataRoom) {
        const size_t data = kAccessNameOffset + Get64At(x.Reply, kAccessNameSize);
        r.Data.assign(x.Reply.begin() + data, x.Reply.begin() + data + r.DataSize);
    }
    return r;
}

SmiNextNameReply VariableSmiClient::GetNextVariableName(std::u16string_view previous, const EFI_GUID& guid,
                                                        uint64_t nameRoom)
{
    Bytes request = GetNextVariableNameRequest(previous, guid, nameRoom);
    // Taken from the request, since nameRoom 0 leaves the size of the name area to the request
    // builder.
    const size_t room = request.size() - kNameMessageNameOffset;
    SmiExchange x = Send(request);
    SmiNextNameReply r;
    r.Status = x.Status();
    if (x.Communicate != EFI_SUCCESS) {
        return r;
    }
    r.NameSize = Get64At(x.Reply, kNameMessageNameSize);
    if (r.Status == EFI_SUCCESS) {
        r.Name = NameAt(x.Reply, kNameMessageNameOffset, room);
        r.Guid = GuidAt(x.Reply, kNameMessageGuid);
    }
    return r;
}

EFI_STATUS VariableSmiClient::SetVariable(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
                                          std::span<const uint8_t> data)
{
    const std::size_t nameSize = (name.size() + 1) * sizeof(char16_t);
    if (!Fits(kAccessNameOffset + nameSize + data.size())) {
        return EFI_OUT_OF_RESOURCES;
    }
    return Send(SetVariableRequest(name, guid, attributes, data)).Status();
}

SmiQueryReply VariableSmiClient::QueryVariableInfo(uint32_t attributes)
{
    SmiExchange x = Send(QueryVariableInfoRequest(attributes));
    SmiQueryReply r;
    r.Status = x.Status();
    // Tests only the transport, so the totals are decoded even when the service reports an error;
    // GetVariableProperty below needs both levels to succeed.
    if (x.Communicate == EFI_SUCCESS) {
        r.MaximumVariableStorageSize = Get64At(x.Reply, kQueryMaximumStorage);
        r.RemainingVariableStorageSize = Get64At(x.Reply, kQueryRemainingStorage);
        r.MaximumVariableSize = Get64At(x.Reply, kQueryMaximumVariable);
    }
    return r;
}

EFI_STATUS VariableSmiClient::LockVariable(std::u16string_view name, const EFI_GUID& guid)
{
    return Send(LockVariableRequest(name, guid)).Status();
}

EFI_STATUS VariableSmiClient::RuntimeNotice() { return Send(FunctionOnlyRequest(kRuntimeNotice)).Status(); }

EFI_STATUS VariableSmiClient::ArmWriteLock() { return Send(FunctionOnlyRequest(kArmWriteLock)).Status(); }

EFI_STATUS VariableSmiClient::SetVariableProperty(std::u16string_view name, const EFI_GUID& guid,
                                                  const Property& property)
{
    return Send(SetVariablePropertyRequest(name, guid, property)).Status();
}

SmiPropertyReply VariableSmiClient::GetVariableProperty(std::u16string_view name, const EFI_GUID& guid)
{
    SmiExchange x = Send(GetVariablePropertyRequest(name, guid));
    SmiPropertyReply r;
    r.Status = x.Status();
    if (r.Status == EFI_SUCCESS) {
        r.Property = PropertyAt(x.Reply, kPropertyRecord);
    }
    return r;
}

} // namespace host
