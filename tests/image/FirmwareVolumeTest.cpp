// Firmware files and volumes: a small file byte for byte as PI lays it out,
// the drivers' volume of the build walked back to its two SMM files, and the
// walk refusing damaged bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/fv/DriverFiles.h"
#include "host/pe/PeImage.h"
#include "platform/Guids.h"
#include "platform/SmmSxDispatch.h"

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

TEST(FirmwareVolume, TheDriversVolumeWalksBackToBothSmmFiles)
{
    const std::filesystem::path dir = VARSTORE_IMAGE_DIR;
    const Bytes volume = host::pe::ReadFile(dir / "SmmDrivers.fv");
    const std::vector<FirmwareFile> files = host::fv::ReadFirmwareVolume(volume);
    ASSERT_EQ(files.size(), 2u);

    const struct {
        const char* Image;
        const char* File;
        EFI_GUID Name;
        std::vector<EFI_GUID> Dxe;
        std::vector<EFI_GUID> Smm;
        std::u16string Ui;
    } expected[] = {
        {"VarStoreSmm.efi", "VarStoreSmm.ffs", host::fv::kVarStoreSmmFileGuid,
         {EFI_SMM_BASE2_PROTOCOL_GUID, EFI_SMM_ACCESS2_PROTOCOL_GUID}, {FLASH_ACCESS_PROTOCOL_GUID}, u"VarStoreSmm"},
        {"SleepPrepSmm.efi", "SleepPrepSmm.ffs", host::fv::kSleepPrepSmmFileGuid, {EFI_SMM_BASE2_PROTOCOL_GUID},
         {EFI_SMM_SX_DISPATCH2_PROTOCOL_GUID, EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL_GUID, NVRAM_MAILBOX_GUID},
         u"SleepPrepSmm"},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].Image);
        const FirmwareFile& file = files[i];
        EXPECT_TRUE(CompareGuid(&file.Name, &expected[i].Name));
        EXPECT_EQ(file.Type, host::fv::kFileTypeSmm);
        EXPECT_EQ(file.SectionData(host::fv::kSectionPe32), host::pe::ReadFile(dir / expected[i].Image));
        const auto dxe = host::fv::ReadDependencyExpression(file.SectionData(host::fv::kSectionDxeDepex));
        const auto smm = host::fv::ReadDependencyExpression(file.SectionData(host::fv::kSectionSmmDepex));
        ASSERT_EQ(dxe.size(), expected[i].Dxe.size());
        ASSERT_EQ(smm.size(), expected[i].Smm.size());
        for (std::size_t g = 0; g < dxe.size(); ++g) {
            EXPECT_TRUE(CompareGuid(&dxe[g], &expected[i].Dxe[g]));
        }
        for (std::size_t g = 0; g < smm.size(); ++g) {
            EXPECT_TRUE(CompareGuid(&smm[g], &expected[i].Smm[g]));
        }
        EXPECT_EQ(file.SectionData(host::fv::kSectionUserInterface), host::fv::UserInterfaceName(expected[i].Ui));
        // The loose file is the volume's.
        std::size_t size = 0;
        const Bytes loose = host::pe::ReadFile(dir / expected[i].File);
        EXPECT_NO_THROW(host::fv::ReadFirmwareFile(loose, &size));
        EXPECT_EQ(size, loose.size());
        EXPECT_NE(std::search(volume.begin(), volume.end(), loose.begin(), loose.end()), volume.end());
    }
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
