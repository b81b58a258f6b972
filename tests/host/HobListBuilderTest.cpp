// The HOB list builder against a hand-written PI HOB list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "host/platform/HostPlatform.h"

namespace {

using host::HobListBuilder;
using host::HostPlatform;

constexpr EFI_GUID Name = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

TEST(HobListBuilder, ListIsHandoffThenGuidHobsThenEnd)
{
    const std::vector<std::uint8_t> data = {0xA1, 0xA2, 0xA3};
    HobListBuilder builder;
    builder.AddGuidHob(Name, data);

    // clang-format off
    const std::vector<std::uint8_t> expected = {
        // Hand-off HOB: type 1, length 56; version 9, boot mode 0.
        0x01, 0x00, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x60, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // memory top: end of the list
        0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // memory bottom: the list
        0x60, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // free memory top
        0x60, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // free memory bottom
        0x58, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // end-of-list HOB
        // GUID extension HOB: type 4, length 32, name, 3 data bytes, zero padding.
        0x04, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
        0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00,
        0xA1, 0xA2, 0xA3, 0x00, 0x00, 0x00, 0x00, 0x00,
        // End of the list.
        0xFF, 0xFF, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    // clang-format on
    EXPECT_EQ(builder.Size(), expected.size());
    EXPECT_EQ(builder.Build(0x1000), expected);
}

TEST(HobListBuilder, GuidHobLengthsAreMultiplesOfEight)
{
    const struct {
        std::size_t DataSize;
        std::uint16_t HobLength;
    } cases[] = {{0, 24}, {1, 32}, {8, 32}, {9, 40}, {HobListBuilder::MaxGuidHobData, 0xFFF8}};
    for (const auto& c : cases) {
        HobListBuilder builder;
        builder.AddGuidHob(Name, std::vector<std::uint8_t>(c.DataSize, 0x5A));
        std::vector<std::uint8_t> list = builder.Build(0);
        EXPECT_EQ(Load16(list.data() + HobListBuilder::HandoffLength + 2), c.HobLength) << c.DataSize;
        EXPECT_EQ(list.size(), HobListBuilder::HandoffLength + c.HobLength + 8u);
    }
    HobListBuilder builder;
    EXPECT_THROW(builder.AddGuidHob(Name, std::vector<std::uint8_t>(HobListBuilder::MaxGuidHobData + 1)),
                 std::length_error);
}

TEST(HobListBuilder, InstalledListLivesInBootPoolUnderTheHobListGuid)
{
    HostPlatform platform;
    const std::size_t poolBaseline = platform.Pool().BytesInUse();
    HobListBuilder builder;
    builder.AddGuidHob(Name, std::vector<std::uint8_t>{1, 2, 3, 4});
    VOID* first = platform.InstallHobList(builder);

    VOID* table = nullptr;
    ASSERT_EQ(GetSystemConfigurationTable(platform.SystemTable(), &EFI_HOB_LIST_GUID, &table), EFI_SUCCESS);
    EXPECT_EQ(table, first);
    EXPECT_TRUE(platform.Pool().Owns(first));
    EXPECT_FALSE(platform.Smram().Contains(first));
    // The hand-off HOB names the end HOB at its real place.
    const auto* bytes = static_cast<const std::uint8_t*>(first);
    EXPECT_EQ(Load64(bytes + 48), reinterpret_cast<std::uint64_t>(bytes) + builder.Size() - 8);

    // A second list replaces the first, which is freed.
    const std::uint8_t raw[] = {0xFF, 0xFF, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
    VOID* second = platform.InstallHobList(raw);
    ASSERT_EQ(GetSystemConfigurationTable(platform.SystemTable(), &EFI_HOB_LIST_GUID, &table), EFI_SUCCESS);
    EXPECT_EQ(table, second);
    EXPECT_FALSE(platform.Pool().Owns(first));
    EXPECT_EQ(platform.Pool().BytesInUse(), poolBaseline + sizeof(raw));
}

} // namespace
