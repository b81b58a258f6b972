// The drivers' firmware volume as the build leaves it, walked back with
// host/fv to its two SMM files: their names, images, dependencies and names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "host/fv/DriverFiles.h"
#include "host/pe/PeImage.h"
#include "platform/Guids.h"
#include "platform/SmmSxDispatch.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using host::fv::FirmwareFile;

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

} // namespace
