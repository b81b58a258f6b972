#include "host/image/FlashStoreHeader.h"

#include <cstring>
#include <stdexcept>

#include "host/image/ByteIo.h"
#include "host/image/GuidText.h"

namespace host {

using namespace layout;

size_t FlashStoreHeader::FileOffset() const
{
    if (ExtHeaderOffset == 0)
        return kFvHeaderLength;
    return (size_t{ExtHeaderOffset} + ExtHeaderSize + 7) & ~size_t{7};
}

uint16_t FvHeaderChecksum(const uint8_t* header, size_t headerLength)
{
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < headerLength; i += 2)
        sum = static_cast<uint16_t>(sum + Get16(header + i));
    return static_cast<uint16_t>(0x10000 - sum);
}

std::vector<uint8_t> FlashStoreHeader::Encode(uint64_t storeSize) const
{
    const size_t fileOffset = FileOffset();
    if (storeSize < HeaderSize() || storeSize - fileOffset > 0xFFFFFF)
        throw std::invalid_argument("store size does not fit a flash store file");
    if (ExtHeaderOffset != 0 && (ExtHeaderOffset < kFvHeaderLength || ExtHeaderSize < kFvExtMinSize))
        throw std::invalid_argument("extension header overlaps the volume header");

    std::vector<uint8_t> h(HeaderSize(), 0xFF);

    // Volume header: ZeroVector, FileSystemGuid, FvLength, Signature,
    // Attributes, HeaderLength, Checksum, ExtHeaderOffset, Reserved, Revision.
    std::memset(h.data(), 0, kFvHeaderLength);
    PutGuid(h.data() + kFvOffsetFileSystemGuid, kFirmwareFileSystem2Guid);
    Put64(h.data() + kFvOffsetLength, storeSize);
    Put32(h.data() + kFvOffsetSignature, kFvSignature);
    Put32(h.data() + kFvOffsetAttributes, FvAttributes);
    Put16(h.data() + kFvOffsetHeaderLength, kFvHeaderLength);
    Put16(h.data() + kFvOffsetExtHeaderOffset, ExtHeaderOffset);
    h[kFvOffsetRevision] = kFvRevision;
    // Block map: one run of equal blocks, then the {0, 0} terminator.
    const bool evenBlocks = BlockSize != 0 && storeSize % BlockSize == 0;
    Put32(h.data() + kFvOffsetBlockMap, evenBlocks ? static_cast<uint32_t>(storeSize / BlockSize) : 1);
    Put32(h.data() + kFvOffsetBlockMap + 4, evenBlocks ? BlockSize : static_cast<uint32_t>(storeSize));
    Put16(h.data() + kFvOffsetChecksum, FvHeaderChecksum(h.data(), kFvHeaderLength));

    // Extension header: FvName and ExtHeaderSize; any further bytes stay erased.
    if (ExtHeaderOffset != 0) {
        PutGuid(h.data() + ExtHeaderOffset, FvName);
        Put32(h.data() + ExtHeaderOffset + kFvExtOffsetSize, ExtHeaderSize);
    }

    // File header: Name, IntegrityCheck (header sum, fixed file sum), Type,
    // Attributes, Size (u24), State.
    uint8_t* f = h.data() + fileOffset;
    PutGuid(f, kNvramStoreFileGuid);
    f[kFfsOffsetHeaderChecksum] = 0;
    f[kFfsOffsetFileChecksum] = 0;
    f[kFfsOffsetType] = kFfsTypeRaw;
    f[kFfsOffsetAttributes] = 0;
    Put24(f + kFfsOffsetSize, static_cast<uint32_t>(storeSize - fileOffset));
    f[kFfsOffsetState] = 0;
    // The header checksum makes the header sum to 0 with State and the file
    // checksum taken as 0.
    uint8_t sum = 0;
    for (size_t i = 0; i < kFfsHeaderSize; ++i)
        sum = static_cast<uint8_t>(sum + f[i]);
    f[kFfsOffsetHeaderChecksum] = static_cast<uint8_t>(0x100 - sum);
    f[kFfsOffsetFileChecksum] = kFfsFixedFileChecksum;
    f[kFfsOffsetState] = StoredFileState(FileState);
    return h;
}

void FlashStoreHeader::WriteTo(std::vector<uint8_t>& image) const
{
    const std::vector<uint8_t> header = Encode(image.size());
    std::memcpy(image.data(), header.data(), header.size());
}

} // namespace host
