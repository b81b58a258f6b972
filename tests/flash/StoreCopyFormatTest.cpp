// A factory-fresh store copy, pinned to bytes written out by hand from the PI
// firmware volume and FFS file header layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/flash/FlashLayout.h"
#include "host/flash/StoreCopyFormat.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first 0x60 bytes of a 0x40000-byte copy.
const Bytes kFreshHeader = {
    // Firmware volume header
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // zero vector
    0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3, // FFS2 GUID
    0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, // FvLength 0x40000
    0x5F, 0x46, 0x56, 0x48,                         // "_FVH"
    0x36, 0x0E, 0x04, 0x00,                         // attributes
    0x48, 0x00,                                     // HeaderLength
    0x54, 0xD7,                                     // checksum: the 36 words sum to 0
    0x00, 0x00,                                     // ExtHeaderOffset
    0x00,                                           // reserved
    0x02,                                           // revision
    0x40, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, // 0x40 blocks of 4 KiB
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // block map end
    // FFS file header
    0xA3, 0xB9, 0xF5, 0xCE, 0x6D, 0x47, 0x7F, 0x49, 0x9F, 0xDC, 0xE9, 0x81, 0x43, 0xE0, 0x42, 0x2C, // name
    0x34,             // header checksum (State and file checksum taken as 0)
    0xAA,             // file checksum: none asked for
    0x01,             // raw
    0x00,             // attributes
    0xB8, 0xFF, 0x03, // size 0x40000 - 0x48
    0xF8,             // state 0x07 inverted
};

TEST(StoreCopyFormat, FreshCopyIsAVolumeWithOneRawFileAndErasedBody)
{
    const Bytes copy = host::FreshStoreCopy(0x40000);
    ASSERT_EQ(copy.size(), 0x40000u);
    EXPECT_EQ(Bytes(copy.begin(), copy.begin() + 0x60), kFreshHeader);
    EXPECT_TRUE(std::all_of(copy.begin() + 0x60, copy.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(StoreCopyFormat, CallerChoosesTheFileState)
{
    // 0x0F (marked current): raw 0xF0. The header checksum leaves State out.
    Bytes expected = kFreshHeader;
    expected[0x5F] = 0xF0;
    const Bytes copy = host::FreshStoreCopy(0x40000, 0x0F);
    EXPECT_EQ(Bytes(copy.begin(), copy.begin() + 0x60), expected);
}

TEST(StoreCopyFormat, ReferenceBoardShipsAFormattedMainAndAnErasedBackup)
{
    host::SpiFlash flash;
    flash.WriteDirect(host::kBackupStore.Base, Bytes(0x100, 0x00));
    host::FormatReferenceBoardStores(flash);

    const auto main = flash.Bytes(host::kMainStore.Base, host::kMainStore.Size);
    EXPECT_TRUE(std::equal(kFreshHeader.begin(), kFreshHeader.end(), main.begin()));
    EXPECT_TRUE(std::all_of(main.begin() + 0x60, main.end(), [](uint8_t b) { return b == 0xFF; }));
    const auto backup = flash.Bytes(host::kBackupStore.Base, host::kBackupStore.Size);
    EXPECT_TRUE(std::all_of(backup.begin(), backup.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(flash.Counters().Operations(), 0u);
}

} // namespace
