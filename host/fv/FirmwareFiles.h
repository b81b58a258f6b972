// PI firmware files and firmware volumes (PI specification, volume 3): a
// file of typed sections (PE32 image, dependency expressions, its name),
// files laid out in a volume with the FFS2 file system, and both walked back
// with every size and checksum checked.
//
// Layouts: a section is a 3-byte size (header included) and a type byte,
// 4-byte aligned in its file. A file header is the name GUID, the header and
// data checksums, the type, the attributes, a 3-byte size and the state,
// 24 bytes; files are 8-byte aligned in the volume. The volume header is
// the one of the store copies (FlashStoreHeader.h): 0x48 bytes with one
// block-map entry, erase polarity 1, so free space and padding read 0xFF and
// the state bits are stored inverted.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Guid.h"

namespace host::fv {

class FvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint8_t kFileTypeSmm = 0x0A;
inline constexpr std::uint8_t kSectionPe32 = 0x10;
inline constexpr std::uint8_t kSectionDxeDepex = 0x13;
inline constexpr std::uint8_t kSectionUserInterface = 0x15;
inline constexpr std::uint8_t kSectionRaw = 0x19;
inline constexpr std::uint8_t kSectionSmmDepex = 0x1C;
inline constexpr std::uint8_t kFileAttributeChecksum = 0x40;

// Dependency-expression opcodes.
inline constexpr std::uint8_t kDepexPush = 0x02;
inline constexpr std::uint8_t kDepexAnd = 0x03;
inline constexpr std::uint8_t kDepexTrue = 0x06;
inline constexpr std::uint8_t kDepexEnd = 0x08;

struct Section {
    std::uint8_t Type = 0;
    std::vector<std::uint8_t> Data;
};

struct FirmwareFile {
    EFI_GUID Name{};
    std::uint8_t Type = 0;
    std::vector<Section> Sections;

    // The data of the first section of that type; FvError without one.
    const std::vector<std::uint8_t>& SectionData(std::uint8_t type) const;
};

// PUSH each GUID, AND them together, END; TRUE alone for none.
std::vector<std::uint8_t> DependencyExpression(std::span<const EFI_GUID> required);
// The GUIDs of an expression of that form; FvError for any other.
std::vector<EFI_GUID> ReadDependencyExpression(std::span<const std::uint8_t> expression);
// A user-interface section's data: the name in UCS-2 with its NUL.
std::vector<std::uint8_t> UserInterfaceName(std::u16string_view name);

// The file as a firmware volume holds it, with both checksums and its state
// "data valid" (stored inverted for erase polarity 1).
std::vector<std::uint8_t> EncodeFirmwareFile(const FirmwareFile& file);
// One file from its first byte; size receives its length. Throws FvError.
FirmwareFile ReadFirmwareFile(std::span<const std::uint8_t> bytes, std::size_t* size);

// The files one after another (8-byte aligned) in a volume whose length is
// a whole number of blockSize blocks; the rest reads 0xFF.
std::vector<std::uint8_t> EncodeFirmwareVolume(std::span<const std::vector<std::uint8_t>> files,
                                               std::uint32_t blockSize = 0x1000);
// The valid files of a volume, up to its free space. Throws FvError.
std::vector<FirmwareFile> ReadFirmwareVolume(std::span<const std::uint8_t> volume);

} // namespace host::fv
