#include "host/fv/FirmwareFiles.h"

#include <algorithm>
#include <cstring>

#include "host/image/ByteIo.h"
#include "host/image/FlashStoreHeader.h"
#include "host/image/GuidText.h"
#include "host/image/NvarLayout.h"

namespace host::fv {

namespace {

using namespace layout;

constexpr std::size_t kSectionHeaderSize = 4;
constexpr std::uint32_t kEraseBit = 0x00000800; // EFI_FVB2_ERASE_POLARITY
constexpr std::uint8_t kFileDeleted = 0x10;
constexpr std::uint8_t kFileHeaderInvalid = 0x20;

std::uint8_t Sum8(std::span<const std::uint8_t> bytes)
{
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    return sum;
}

std::size_t Align(std::size_t value, std::size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

std::uint64_t Get64(const std::uint8_t* p) { return std::uint64_t{Get32(p)} | std::uint64_t{Get32(p + 4)} << 32; }

EFI_GUID GuidAt(const std::uint8_t* bytes)
{
    EFI_GUID guid;
    std::memcpy(&guid, bytes, sizeof(guid));
    return guid;
}

} // namespace

const std::vector<std::uint8_t>& FirmwareFile::SectionData(std::uint8_t type) const
{
    for (const Section& section : Sections) {
        if (section.Type == type) {
            return section.Data;
        }
    }
    throw FvError("the file has no section of type " + std::to_string(type));
}

std::vector<std::uint8_t> DependencyExpression(std::span<const EFI_GUID> required)
{
    std::vector<std::uint8_t> expression;
    if (required.empty()) {
        expression.push_back(kDepexTrue);
    }
    for (std::size_t i = 0; i < required.size(); ++i) {
        expression.push_back(kDepexPush);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&required[i]);
        expression.insert(expression.end(), bytes, bytes + sizeof(EFI_GUID));
        if (i > 0) {
            expression.push_back(kDepexAnd);
        }
    }
    expression.push_back(kDepexEnd);
    return expression;
}

std::vector<EFI_GUID> ReadDependencyExpression(std::span<const std::uint8_t> expression)
{
    std::vector<EFI_GUID> guids;
    std::size_t at = 0;
    if (expression.size() == 2 && expression[0] == kDepexTrue && expression[1] == kDepexEnd) {
        return guids;
    }
    while (at < expression.size() && expression[at] == kDepexPush) {
        if (expression.size() - at < 1 + sizeof(EFI_GUID)) {
            throw FvError("a PUSH runs past the dependency expression");
        }
        guids.push_back(GuidAt(expression.data() + at + 1));
        at += 1 + sizeof(EFI_GUID);
        if (guids.size() > 1) {
            if (at >= expression.size() || expression[at] != kDepexAnd) {
                throw FvError("a dependency expression that is not a plain AND of protocols");
            }
            ++at;
        }
    }
    if (guids.empty() || at + 1 != expression.size() || expression[at] != kDepexEnd) {
        throw FvError("a dependency expression that is not a plain AND of protocols");
    }
    return guids;
}

std::vector<std::uint8_t> UserInterfaceName(std::u16string_view name)
{
    std::vector<std::uint8_t> data;
    for (char16_t c : name) {
        data.push_back(static_cast<std::uint8_t>(c));
        data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

std::vector<std::uint8_t> EncodeFirmwareFile(const FirmwareFile& file)
{
    std::vector<std::uint8_t> bytes(kFfsHeaderSize, 0);
    for (const Section& section : file.Sections) {
        bytes.resize(kFfsHeaderSize + Align(bytes.size() - kFfsHeaderSize, 4), 0);
        const std::size_t size = kSectionHeaderSize + section.Data.size();
        if (size > 0xFFFFFE) {
            throw FvError("a section too large for a 24-bit size");
        }
        const std::size_t at = bytes.size();
        bytes.resize(at + size);
        Put24(bytes.data() + at, static_cast<std::uint32_t>(size));
        bytes[at + 3] = section.Type;
        std::copy(section.Data.begin(), section.Data.end(), bytes.begin() + at + kSectionHeaderSize);
    }
    if (bytes.size() > 0xFFFFFF) {
        throw FvError("a file too large for a 24-bit size");
    }
    std::uint8_t* h = bytes.data();
    std::memcpy(h, &file.Name, sizeof(EFI_GUID));
    h[kFfsOffsetType] = file.Type;
    h[kFfsOffsetAttributes] = kFileAttributeChecksum;
    Put24(h + kFfsOffsetSize, static_cast<std::uint32_t>(bytes.size()));
    // The header sums to 0 with the file checksum and the state taken as 0;
    // the data and its checksum sum to 0.
    h[kFfsOffsetHeaderChecksum] = static_cast<std::uint8_t>(0x100 - Sum8({h, kFfsHeaderSize}));
    h[kFfsOffsetFileChecksum] =
        static_cast<std::uint8_t>(0x100 - Sum8({bytes.data() + kFfsHeaderSize, bytes.size() - kFfsHeaderSize}));
    h[kFfsOffsetState] = StoredFileState(kFileStateDataValid);
    return bytes;
}

FirmwareFile ReadFirmwareFile(std::span<const std::uint8_t> bytes, std::size_t* size)
{
    if (bytes.size() < kFfsHeaderSize) {
        throw FvError("a file header cut off by the end of the volume");
    }
    const std::uint8_t* h = bytes.data();
    const std::size_t length = Get24(h + kFfsOffsetSize);
    if (length < kFfsHeaderSize || length > bytes.size()) {
        throw FvError("a file whose size runs past the volume");
    }
    std::vector<std::uint8_t> header(h, h + kFfsHeaderSize);
    header[kFfsOffsetFileChecksum] = 0;
    header[kFfsOffsetState] = 0;
    if (Sum8(header) != 0) {
        throw FvError("a file header whose checksum does not match");
    }
    std::span<const std::uint8_t> data = bytes.subspan(kFfsHeaderSize, length - kFfsHeaderSize);
    if ((h[kFfsOffsetAttributes] & kFileAttributeChecksum) != 0
            ? static_cast<std::uint8_t>(Sum8(data) + h[kFfsOffsetFileChecksum]) != 0
            : h[kFfsOffsetFileChecksum] != kFfsFixedFileChecksum) {
        throw FvError("file data whose checksum does not match");
    }
    FirmwareFile file;
    file.Name = GuidAt(h);
    file.Type = h[kFfsOffsetType];
    std::size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < kSectionHeaderSize) {
            throw FvError("a section header cut off by the end of the file");
        }
        const std::size_t sectionSize = Get24(data.data() + at);
        if (sectionSize < kSectionHeaderSize || sectionSize > data.size() - at) {
            throw FvError("a section whose size runs past its file");
        }
        Section section;
        section.Type = data[at + 3];
        section.Data.assign(data.begin() + at + kSectionHeaderSize, data.begin() + at + sectionSize);
        file.Sections.push_back(std::move(section));
        at = Align(at + sectionSize, 4);
    }
    *size = length;
    return file;
}

std::vector<std::uint8_t> EncodeFirmwareVolume(std::span<const std::vector<std::uint8_t>> files, std::uint32_t blockSize)
{
    std::size_t end = kFvHeaderLength;
    for (const auto& file : files) {
        end = Align(end, 8) + file.size();
    }
    std::vector<std::uint8_t> volume(Align(end, blockSize), 0xFF);
    std::size_t at = kFvHeaderLength;
    for (const auto& file : files) {
        at = Align(at, 8);
        std::copy(file.begin(), file.end(), volume.begin() + at);
        at += file.size();
    }
    std::memset(volume.data(), 0, kFvHeaderLength);
    PutGuid(volume.data() + kFvOffsetFileSystemGuid, kFirmwareFileSystem2Guid);
    Put64(volume.data() + kFvOffsetLength, volume.size());
    Put32(volume.data() + kFvOffsetSignature, kFvSignature);
    Put32(volume.data() + kFvOffsetAttributes, kFvDefaultAttributes);
    Put16(volume.data() + kFvOffsetHeaderLength, kFvHeaderLength);
    volume[kFvOffsetRevision] = kFvRevision;
    Put32(volume.data() + kFvOffsetBlockMap, static_cast<std::uint32_t>(volume.size() / blockSize));
    Put32(volume.data() + kFvOffsetBlockMap + 4, blockSize);
    Put16(volume.data() + kFvOffsetChecksum, FvHeaderChecksum(volume.data(), kFvHeaderLength));
    return volume;
}

std::vector<FirmwareFile> ReadFirmwareVolume(std::span<const std::uint8_t> volume)
{
    if (volume.size() < kFvHeaderLength || Get32(volume.data() + kFvOffsetSignature) != kFvSignature) {
        throw FvError("no firmware volume header (_FVH)");
    }
    const std::uint64_t length = Get64(volume.data() + kFvOffsetLength);
    const std::uint16_t headerLength = Get16(volume.data() + kFvOffsetHeaderLength);
    if (length > volume.size() || headerLength < kFvHeaderLength || headerLength > length) {
        throw FvError("a volume length or header length past the bytes given");
    }
    if (FvHeaderChecksum(volume.data(), headerLength) != 0) {
        throw FvError("a volume header whose checksum does not match");
    }
    if (const EFI_GUID system = GuidAt(volume.data() + kFvOffsetFileSystemGuid); !CompareGuid(&system, &kFirmwareFileSystem2Guid)) {
        throw FvError("a volume of another file system than FFS2");
    }
    const bool erasedOnes = (Get32(volume.data() + kFvOffsetAttributes) & kEraseBit) != 0;
    const std::uint8_t erased = erasedOnes ? 0xFF : 0x00;
    std::size_t at = headerLength;
    if (const std::uint16_t ext = Get16(volume.data() + kFvOffsetExtHeaderOffset); ext != 0) {
        if (ext < headerLength || std::uint64_t{ext} + kFvExtMinSize > length) {
            throw FvError("an extension header outside the volume");
        }
        at = std::size_t{ext} + Get32(volume.data() + ext + kFvExtOffsetSize);
    }
    std::vector<FirmwareFile> files;
    std::span<const std::uint8_t> body = volume.first(static_cast<std::size_t>(length));
    for (at = Align(at, 8); at + kFfsHeaderSize <= body.size(); at = Align(at, 8)) {
        std::span<const std::uint8_t> header = body.subspan(at, kFfsHeaderSize);
        if (std::all_of(header.begin(), header.end(), [&](std::uint8_t b) { return b == erased; })) {
            break; // free space
        }
        std::size_t size = 0;
        FirmwareFile file = ReadFirmwareFile(body.subspan(at), &size);
        const std::uint8_t state = erasedOnes ? static_cast<std::uint8_t>(~header[kFfsOffsetState]) : header[kFfsOffsetState];
        if ((state & kFileDataValid) != 0 && (state & (kFileDeleted | kFileHeaderInvalid)) == 0) {
            files.push_back(std::move(file));
        }
        at += size;
    }
    return files;
}

} // namespace host::fv
