// FlashStoreHeader: the bytes that precede the records of the main store in
// flash. A firmware volume header (PI specification, volume 3: zero vector,
// FileSystemGuid, FvLength, "_FVH", attributes, HeaderLength 0x48, header
// checksum, ExtHeaderOffset, revision 2, one block-map entry and its
// terminator), optionally a volume extension header, then the file header of
// the raw file {CEF5B9A3-476D-497F-9FDC-E98143E0422C} that holds the records
// and the GUID table up to the end of the volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/image/NvarLayout.h"
#include "platform/Guid.h"

namespace host {

// EFI_FIRMWARE_FILE_SYSTEM2_GUID: a volume of FFS files with 24-bit sizes.
inline constexpr EFI_GUID kFirmwareFileSystem2Guid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
// The raw file that holds the NVAR records.
inline constexpr EFI_GUID kNvramStoreFileGuid = {
    0xCEF5B9A3, 0x476D, 0x497F, {0x9F, 0xDC, 0xE9, 0x81, 0x43, 0xE0, 0x42, 0x2C}};

struct FlashStoreHeader {
    // 0: no extension header, the file header follows the volume header at
    // 0x48. Otherwise the extension header starts here and holds
    // ExtHeaderSize bytes; the file header starts at its end rounded up to 8.
    uint16_t ExtHeaderOffset = 0;
    uint32_t ExtHeaderSize = layout::kFvExtMinSize;
    EFI_GUID FvName = {0x2D27D0A5, 0x9C51, 0x4B0F, {0x8E, 0x1C, 0x71, 0x7A, 0x0E, 0x35, 0xD4, 0x11}};
    // File state bits as the PI specification names them; stored inverted.
    uint8_t FileState = layout::kFileStateDataValid;
    uint32_t FvAttributes = layout::kFvDefaultAttributes;
    uint32_t BlockSize = 0x1000;

    // Where the file header starts.
    size_t FileOffset() const;
    // Bytes before the first record: file offset + 24.
    size_t HeaderSize() const { return FileOffset() + layout::kFfsHeaderSize; }

    // The header bytes for a store of storeSize bytes (HeaderSize() long).
    // Gaps between the volume header, its extension and the file are erased.
    std::vector<uint8_t> Encode(uint64_t storeSize) const;

    // Writes Encode(image.size()) over the start of image.
    void WriteTo(std::vector<uint8_t>& image) const;
};

// The 16-bit checksum of a firmware volume header: the value that makes the
// 16-bit words of its first HeaderLength bytes sum to 0.
uint16_t FvHeaderChecksum(const uint8_t* header, size_t headerLength);

// The State byte as flash holds it for the given state bits.
inline uint8_t StoredFileState(uint8_t state) { return static_cast<uint8_t>(~state); }

} // namespace host
