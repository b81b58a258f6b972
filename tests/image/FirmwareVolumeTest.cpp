// Firmware files and volumes: a small file byte for byte as PI lays it out,
// a volume of two, and the walk refusing damaged bytes.
#include <gtest/gtest.h>

#include <string>

#include "host/fv/FirmwareFiles.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using host::fv::FirmwareFile;

FirmwareFile SmallFile()
{
    FirmwareFile file;
    file.Name = {0x11111111, 0x1111, 0x1111, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}};
    file.Type = host::fv::kFileTypeSmm;
    file.Sections.push_back({host::fv::kSectionRaw, {0xAB}});
    file.Sections.push_back({host::fv::kSectionRaw, {0xCD, 0xEF}});
    return file;
}

TEST(FirmwareFile, EncodesHeaderChecksumsStateAndAlignedSections)
{
    // Size 24 + 5 + 3 (padding to 4) + 6 = 0x26. Header checksum: 16 x 0x11
    // + 0x0A + 0x40 + 0x26 = 0x180 -> 0x80; data 05 00 00 19 AB | 00 00 00 |
    // 06 00 00 19 CD EF sums to 0x2A4 -> 0x5C; state "data valid" (0x07)
    // stored inverted.
    const Bytes expected = {
        0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
        0x80, 0x5C, 0x0A, 0x40, 0x26, 0x00, 0x00, 0xF8,
        0x05, 0x00, 0x00, 0x19, 0xAB, 0x00, 0x00, 0x00,
        0x06, 0x00, 0x00, 0x19, 0xCD, 0xEF,
    };
    EXPECT_EQ(host::fv::EncodeFirmwareFile(SmallFile()), expected);
}

TEST(FirmwareVolume, HoldsFilesAfterItsHeaderInErasedBlocks)
{
    const Bytes file = host::fv::EncodeFirmwareFile(SmallFile());
    const Bytes volume = host::fv::EncodeFirmwareVolume(std::vector<Bytes>{file, file});
    ASSERT_EQ(volume.size(), 0x1000u);
    EXPECT_EQ(std::string(volume.begin() + 0x28, volume.begin() + 0x2C), "_FVH");
    EXPECT_EQ(volume[0x20] | volume[0x21] << 8, 0x1000);     // FvLength
    EXPECT_EQ(volume[0x30], 0x48);                          // HeaderLength
    EXPECT_EQ(volume[0x37], 2);                             // Revision
    EXPECT_EQ(Bytes(volume.begin() + 0x38, volume.begin() + 0x48),
              (Bytes{0x01, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})); // 1 block of 4 KiB, terminator
    unsigned sum = 0;
    for (std::size_t i = 0; i < 0x48; i += 2) {
        sum += volume[i] | volume[i + 1] << 8;
    }
    EXPECT_EQ(sum & 0xFFFF, 0u);
    EXPECT_EQ(Bytes(volume.begin() + 0x48, volume.begin() + 0x48 + file.size()), file);
    // The second file at the next 8-byte boundary (0x48 + 0x26 = 0x6E -> 0x70), erased gap.
    EXPECT_EQ(volume[0x6E], 0xFF);
    EXPECT_EQ(Bytes(volume.begin() + 0x70, volume.begin() + 0x70 + file.size()), file);
    EXPECT_EQ(volume[0x70 + file.size()], 0xFF);
    EXPECT_EQ(host::fv::ReadFirmwareVolume(volume).size(), 2u);
}

TEST(FirmwareVolume, RefusesDamageWithTheReason)
{
    const Bytes file = host::fv::EncodeFirmwareFile(SmallFile());
    const Bytes good = host::fv::EncodeFirmwareVolume(std::vector<Bytes>{file});
    const struct {
        const char* Name;
        std::size_t Offset;
        std::uint8_t Value;
        const char* Reason;
    } cases[] = {
        {"volume header byte", 0x2C, 0x00, "volume header whose checksum"},
        {"signature", 0x28, 'X', "_FVH"},
        {"file type", 0x48 + 18, 0x07, "file header whose checksum"},
        {"section data", 0x48 + 28, 0xAC, "file data whose checksum"},
        {"file size past the volume", 0x48 + 22, 0x10, "runs past the volume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes damaged = good;
        damaged[c.Offset] = c.Value;
        try {
            host::fv::ReadFirmwareVolume(damaged);
            ADD_FAILURE() << "walked";
        } catch (const host::fv::FvError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Reason), std::string::npos) << error.what();
        }
    }
}

} // namespace
