/*
 * Builds and parses variable SMI messages as plain byte vectors. A request starts as a zeroed
 * fixed part, gets its function code at offset 0 and its other fields at their offsets, and has
 * the name appended only afterwards, because appending starts where the fixed part ends. Integer
 * fields at fixed offsets go through PutLe and GetLe, which call Need first, so a short message
 * raises an exception. Nothing is kept between calls.
 */
#include "host/smm/VariableSmiWire.h"

#include <cstring>
#include <stdexcept>

namespace host::varsmi {

namespace {

// Compares by subtraction, so a huge width cannot wrap the sum; the first test keeps the
// subtraction itself from wrapping. In a 48-byte message, offset 40 with width 8 passes, while
// offset 41 leaves 7 bytes and throws.
void Need(std::span<const uint8_t> message, size_t offset, size_t width)
{
    if (offset > message.size() || message.size() - offset < width) {
        throw std::out_of_range("field past the end of the message");
    }
}

// Width must be at most 8, since a ninth byte would shift by 64 bits. Value bits above the width
// are dropped.
void PutLe(Bytes& message, size_t offset, uint64_t value, size_t width)
{
    Need(message, offset, width);
    for (size_t i = 0; i < width; ++i) {
        message[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint64_t GetLe(std::span<const uint8_t> message, size_t offset, size_t width)
{
    Need(message, offset, width);
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        // Widened before the shift, because a promoted int could not be shifted by 32 bits or
        // more.
        value |= uint64_t{message[offset + i]} << (8 * i);
    }
    return value;
}

// The message must already hold 16 bytes from offset. The tightest builder writes at 0x10 in a
// 0x20-byte fixed part, which fits exactly.
void PutGuid(Bytes& message, size_t offset, const EFI_GUID& guid)
{
    PutLe(message, offset, guid.Data1, 4);
    PutLe(message, offset + 4, guid.Data2, 2);
    PutLe(message, offset + 6, guid.Data3, 2);
    std::memcpy(message.data() + offset + 8, guid.Data4, 8);
}

void Append(Bytes& message, std::span<const uint8_t> bytes) { message.insert(message.end(), bytes.begin(), bytes.end()); }

} // namespace

void Put64At(Bytes& message, size_t offset, uint64_t value) { PutLe(message, offset, value, 8); }
void Put32At(Bytes& message, size_t offset, uint32_t value) { PutLe(message, offset, value, 4); }
void Put16At(Bytes& message, size_t offset, uint16_t value) { PutLe(message, offset, value, 2); }
uint64_t Get64At(std::span<const uint8_t> message, size_t offset) { return GetLe(message, offset, 8); }
uint32_t Get32At(std::span<const uint8_t> message, size_t offset)
{
    return static_cast<uint32_t>(GetLe(message, offset, 4));
}

uint16_t Get16At(std::span<const uint8_t> message, size_t offset)
{
    return static_cast<uint16_t>(GetLe(message, offset, 2));
}

EFI_GUID GuidAt(std::span<const uint8_t> message, size_t offset)
{
    // Checks all 16 bytes up front, since the copy of Data4 has no check of its own.
    Need(message, offset, 16);
    EFI_GUID guid;
    guid.Data1 = static_cast<uint32_t>(GetLe(message, offset, 4));
    guid.Data2 = static_cast<uint16_t>(GetLe(message, offset + 4, 2));
    guid.Data3 = static_cast<uint16_t>(GetLe(message, offset + 6, 2));
    std::memcpy(guid.Data4, message.data() + offset + 8, 8);
    return guid;
}

Property PropertyAt(std::span<const uint8_t> message, size_t offset)
{
    Property p;
    p.Revision = static_cast<uint16_t>(GetLe(message, offset, 2));
    p.Flags = static_cast<uint16_t>(GetLe(message, offset + 2, 2));
    p.Attributes = static_cast<uint32_t>(GetLe(message, offset + 4, 4));
    p.MinSize = GetLe(message, offset + 8, 8);
    p.MaxSize = GetLe(message, offset + 16, 8);
    return p;
}

// Low byte first: "ab" becomes 61 00 62 00 00 00, six bytes. An empty name still yields the two
// terminator bytes.
Bytes NameBytes(std::u16string_view name)
{
    Bytes bytes;
    bytes.reserve(2 * (name.size() + 1));
    for (char16_t c : name) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// The whole size must lie inside the message even if the terminator comes early. Without a
// terminator every full unit is returned, and an odd last byte is ignored: size 5 reads at most
// two characters.
std::u16string NameAt(std::span<const uint8_t> message, size_t offset, size_t size)
{
    Need(message, offset, size);
    std::u16string name;
    for (size_t i = 0; i + 2 <= size; i += 2) {
        auto c = static_cast<char16_t>(GetLe(message, offset + i, 2));
        if (c == 0) {
            break;
        }
        name.push_back(c);
    }
    return name;
}

Bytes GetVariableRequest(std::u16string_view name, const EFI_GUID& guid, uint64_t dataRoom)
{
    Bytes nameBytes = NameBytes(name);
    Bytes m(kAccessNameOffset, 0);
    Put64At(m, 0, kGetVariable);
    PutGuid(m, kAccessGuid, guid);
    Put64At(m, kAccessNameSize, nameBytes.size());
    Put64At(m, kAccessDataSize, dataRoom);
    Append(m, nameBytes);
    // Zeroed room for the returned value: "ab" with dataRoom 16 gives 48 + 6 + 16 = 70 bytes.
    m.resize(m.size() + dataRoom, 0);
    return m;
}

Bytes GetNextVariableNameRequest(std::u16string_view previous, const EFI_GUID& guid, uint64_t nameRoom)
{
    Bytes nameBytes = NameBytes(previous);
    if (nameRoom == 0) {
        nameRoom = nameBytes.size();
    }
    // Without this check the resize below would cut the name short.
    if (nameRoom < nameBytes.size()) {
        throw std::invalid_argument("name area smaller than the previous name");
    }
    Bytes m(kNameMessageNameOffset, 0);
    Put64At(m, 0, kGetNextVariableName);
    // NameSize is the size of the area, not of the name: an empty previous name with nameRoom 64
    // sends 64 and a 96-byte message.
    Put64At(m, kNameMessageNameSize, nameRoom);
    PutGuid(m, kNameMessageGuid, guid);
    Append(m, nameBytes);
    m.resize(kNameMessageNameOffset + nameRoom, 0);
    return m;
}

Bytes SetVariableRequest(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
                         std::span<const uint8_t> data)
{
    Bytes nameBytes = NameBytes(name);
    Bytes m(kAccessNameOffset, 0);
    Put64At(m, 0, kSetVariable);
    PutGuid(m, kAccessGuid, guid);
    Put32At(m, kAccessAttributes, attributes);
    Put64At(m, kAccessNameSize, nameBytes.size());
    Put64At(m, kAccessDataSize, data.size());
    Append(m, nameBytes);
    // Data follows the name without padding, so it starts at 0x30 + NameSize, which is 0x36 for
    // "ab".
    Append(m, data);
    return m;
}

Bytes QueryVariableInfoRequest(uint32_t attributes)
{
    Bytes m(kQueryMessageSize, 0);
    Put64At(m, 0, kQueryVariableInfo);
    Put32At(m, kQueryAttributes, attributes);
    return m;
}

Bytes LockVariableRequest(std::u16string_view name, const EFI_GUID& guid)
{
    Bytes nameBytes = NameBytes(name);
    Bytes m(kNameMessageNameOffset, 0);
    Put64At(m, 0, kLockVariable);
    Put64At(m, kNameMessageNameSize, nameBytes.size());
    PutGuid(m, kNameMessageGuid, guid);
    Append(m, nameBytes);
    return m;
}

Bytes FunctionOnlyRequest(uint64_t function)
{
    Bytes m(kFunctionOnlySize, 0);
    Put64At(m, 0, function);
    return m;
}

namespace {
// Writes the record field by field, so the layout does not depend on the host's struct padding.
// The last field ends at 0x20 + 16 + 8 = 0x38, exactly where the name begins.
Bytes PropertyRequest(uint64_t function, std::u16string_view name, const EFI_GUID& guid, const Property& property)
{
    Bytes nameBytes = NameBytes(name);
    Bytes m(kPropertyNameOffset, 0);
    Put64At(m, 0, function);
    PutGuid(m, kPropertyGuid, guid);
    Put64At(m, kPropertyNameSize, nameBytes.size());
    Put16At(m, kPropertyRecord, property.Revision);
    Put16At(m, kPropertyRecord + 2, property.Flags);
    Put32At(m, kPropertyRecord + 4, property.Attributes);
    Put64At(m, kPropertyRecord + 8, property.MinSize);
    Put64At(m, kPropertyRecord + 16, property.MaxSize);
    Append(m, nameBytes);
    return m;
}
} // namespace

Bytes SetVariablePropertyRequest(std::u16string_view name, const EFI_GUID& guid, const Property& property)
{
    return PropertyRequest(kSetVariableProperty, name, guid, property);
}

Bytes GetVariablePropertyRequest(std::u16string_view name, const EFI_GUID& guid)
{
    // An empty record keeps the 24 bytes in place, so the name stays at 0x38.
    return PropertyRequest(kGetVariableProperty, name, guid, Property{});
}

} // namespace host::varsmi
