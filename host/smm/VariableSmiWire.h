// The variable SMI's messages as the caller outside SMM writes and reads
// them, encoded byte by byte. This is a second, independent encoder of the
// wire format: it shares no code with the driver, so tests can build their
// requests and check the replies with it.
//
// Every message starts with the function code (in) / status (out), 8 bytes.
//   GetVariable, SetVariable          0x08 GUID, 0x18 Attributes, 0x20 NameSize,
//                                     0x28 DataSize, 0x30 Name, then Data
//   GetNextVariableName, LockVariable 0x08 NameSize, 0x10 GUID, 0x20 Name
//   QueryVariableInfo                 0x08 Attributes, 0x10 MaximumVariableStorageSize,
//                                     0x18 RemainingVariableStorageSize, 0x20 MaximumVariableSize
//   Set/GetVariableProperty           0x08 GUID, 0x18 NameSize, 0x20 property (24 bytes),
//                                     0x38 Name
//   RuntimeNotice, ArmWriteLock       the function code only
// All integers little-endian, names UCS-2 with their terminator, sizes in bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guid.h"

namespace host::varsmi {

using Bytes = std::vector<uint8_t>;

inline constexpr uint64_t kGetVariable = 0xC000000000000000ull;
inline constexpr uint64_t kGetNextVariableName = 0xC000000000000001ull;
inline constexpr uint64_t kSetVariable = 0xC000000000000002ull;
inline constexpr uint64_t kQueryVariableInfo = 0xC000000000000003ull;
inline constexpr uint64_t kLockVariable = 0xC000000000000004ull;
inline constexpr uint64_t kRuntimeNotice = 0xC000000000000005ull;
inline constexpr uint64_t kArmWriteLock = 0xC000000000000006ull;
inline constexpr uint64_t kSetVariableProperty = 0xC000000000000007ull;
inline constexpr uint64_t kGetVariableProperty = 0xC000000000000008ull;

// Where the fixed parts end and names begin.
inline constexpr size_t kAccessNameOffset = 0x30;   // GetVariable, SetVariable
inline constexpr size_t kNameMessageNameOffset = 0x20; // GetNextVariableName, LockVariable
inline constexpr size_t kQueryMessageSize = 40;
inline constexpr size_t kPropertyNameOffset = 0x38; // Set/GetVariableProperty
inline constexpr size_t kFunctionOnlySize = 8;

// Field offsets used by the replies and by tests that tamper with requests.
inline constexpr size_t kAccessGuid = 0x08;
inline constexpr size_t kAccessAttributes = 0x18;
inline constexpr size_t kAccessNameSize = 0x20;
inline constexpr size_t kAccessDataSize = 0x28;
inline constexpr size_t kNameMessageNameSize = 0x08;
inline constexpr size_t kNameMessageGuid = 0x10;
inline constexpr size_t kQueryAttributes = 0x08;
inline constexpr size_t kQueryMaximumStorage = 0x10;
inline constexpr size_t kQueryRemainingStorage = 0x18;
inline constexpr size_t kQueryMaximumVariable = 0x20;
inline constexpr size_t kPropertyGuid = 0x08;
inline constexpr size_t kPropertyNameSize = 0x18;
inline constexpr size_t kPropertyRecord = 0x20;

// The 24-byte property record of the check registry: Revision u16,
// Property u16, Attributes u32, MinSize u64, MaxSize u64.
struct Property {
    uint16_t Revision = 0;
    uint16_t Flags = 0; // bit 0: read-only
    uint32_t Attributes = 0;
    uint64_t MinSize = 0;
    uint64_t MaxSize = 0;
    bool operator==(const Property&) const = default;
};
inline constexpr size_t kPropertyRecordSize = 24;

// Little-endian access to message bytes; Get* of a field that reaches past
// the end throws std::out_of_range.
void Put64At(Bytes& message, size_t offset, uint64_t value);
void Put32At(Bytes& message, size_t offset, uint32_t value);
void Put16At(Bytes& message, size_t offset, uint16_t value);
uint64_t Get64At(std::span<const uint8_t> message, size_t offset);
uint32_t Get32At(std::span<const uint8_t> message, size_t offset);
uint16_t Get16At(std::span<const uint8_t> message, size_t offset);
EFI_GUID GuidAt(std::span<const uint8_t> message, size_t offset);
Property PropertyAt(std::span<const uint8_t> message, size_t offset);

// UCS-2 bytes of a name with its terminating 0x0000.
Bytes NameBytes(std::u16string_view name);
// The name at offset, up to its first 0x0000 within size bytes.
std::u16string NameAt(std::span<const uint8_t> message, size_t offset, size_t size);

// Requests. GetVariable leaves dataRoom bytes for the value; GetNextVariableName
// writes the previous name into a name area of nameRoom bytes (at least the
// name's size; 0 means exactly the name's size).
Bytes GetVariableRequest(std::u16string_view name, const EFI_GUID& guid, uint64_t dataRoom);
Bytes GetNextVariableNameRequest(std::u16string_view previous, const EFI_GUID& guid, uint64_t nameRoom = 0);
Bytes SetVariableRequest(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
                         std::span<const uint8_t> data);
Bytes QueryVariableInfoRequest(uint32_t attributes);
Bytes LockVariableRequest(std::u16string_view name, const EFI_GUID& guid);
Bytes FunctionOnlyRequest(uint64_t function);
Bytes SetVariablePropertyRequest(std::u16string_view name, const EFI_GUID& guid, const Property& property);
Bytes GetVariablePropertyRequest(std::u16string_view name, const EFI_GUID& guid);

} // namespace host::varsmi
