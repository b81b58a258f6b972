// The caller side of the variable SMI, as the boot-time variable driver's
// runtime part uses it: one communication buffer in the operating system's
// memory, a request written into it behind the PI communicate header, the
// SMI raised through the MM Communication path, and the reply decoded from
// the same buffer.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "host/platform/HostPlatform.h"
#include "host/smm/CommBuffer.h"
#include "host/smm/SmmCommunication.h"
#include "host/smm/VariableSmiWire.h"

namespace host {

// The message as it stands after the SMI, and what Communicate answered.
struct SmiExchange {
    EFI_STATUS Communicate = EFI_SUCCESS;
    varsmi::Bytes Reply;
    // The status field of the reply, or Communicate's error.
    EFI_STATUS Status() const;
};

struct SmiVariableReply {
    EFI_STATUS Status = EFI_SUCCESS;
    uint32_t Attributes = 0;
    uint64_t DataSize = 0;  // the data size, or the size needed
    varsmi::Bytes Data;     // DataSize bytes on success
};

struct SmiNextNameReply {
    EFI_STATUS Status = EFI_SUCCESS;
    uint64_t NameSize = 0;  // size of the name returned, or the size needed
    std::u16string Name;    // on success
    EFI_GUID Guid{};        // on success
};

struct SmiQueryReply {
    EFI_STATUS Status = EFI_SUCCESS;
    uint64_t MaximumVariableStorageSize = 0;
    uint64_t RemainingVariableStorageSize = 0;
    uint64_t MaximumVariableSize = 0;
};

struct SmiPropertyReply {
    EFI_STATUS Status = EFI_SUCCESS;
    varsmi::Property Property; // on success
};

class VariableSmiClient {
public:
    // Room for the largest variable (64 KiB of data), its name and the headers.
    static constexpr std::size_t DefaultCapacity = 0x12000;

    // Capacity bytes for the header and the message; the buffer starts
    // offset bytes past an 8-byte boundary.
    explicit VariableSmiClient(HostPlatform& platform, std::size_t capacity = DefaultCapacity,
                               std::size_t offset = 0);
    virtual ~VariableSmiClient() = default;

    // Sends message as it stands (its first byte right behind the communicate
    // header) under NVRAM_MAILBOX_GUID. Throws std::length_error when it does
    // not fit the buffer.
    SmiExchange Send(std::span<const uint8_t> message);
    // Send in two steps, for a caller that times the SMI alone: Load writes
    // the message behind the header (throwing as Send does), Raise raises
    // the SMI over what the buffer holds and returns Communicate's status;
    // the reply is then at Message(), its status over the function code.
    void Load(std::span<const uint8_t> message);
    EFI_STATUS Raise();

    // The four variable services; a caller inside SMM overrides them.
    virtual SmiVariableReply GetVariable(std::u16string_view name, const EFI_GUID& guid, uint64_t dataRoom);
    // nameRoom 0: a name area just large enough for the previous name.
    virtual SmiNextNameReply GetNextVariableName(std::u16string_view previous, const EFI_GUID& guid,
                                                 uint64_t nameRoom = 0);
    // A request larger than the buffer is the caller's to refuse, as the
    // boot-time driver's runtime part does: EFI_OUT_OF_RESOURCES before a
    // byte of it is written or an SMI raised.
    virtual EFI_STATUS SetVariable(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
                                   std::span<const uint8_t> data);
    virtual SmiQueryReply QueryVariableInfo(uint32_t attributes);
    EFI_STATUS LockVariable(std::u16string_view name, const EFI_GUID& guid);
    EFI_STATUS RuntimeNotice();
    EFI_STATUS ArmWriteLock();
    EFI_STATUS SetVariableProperty(std::u16string_view name, const EFI_GUID& guid, const varsmi::Property& property);
    SmiPropertyReply GetVariableProperty(std::u16string_view name, const EFI_GUID& guid);

    // Whether a message of this many bytes fits behind the communicate header.
    bool Fits(std::size_t messageSize) const { return messageSize <= buffer_.Size() - SmmCommunicateHeaderSize; }

    CommBuffer& Buffer() { return buffer_; }
    // The message area right behind the communicate header.
    uint8_t* Message() { return buffer_.Data() + SmmCommunicateHeaderSize; }

private:
    SmmCommunication communication_;
    CommBuffer buffer_;
    std::size_t loaded_ = 0; // bytes of the message Load wrote
};

} // namespace host
