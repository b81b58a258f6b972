// Start-up over a main store with one damaged record among intact ones: what
// the boot serves, the status code that says what it does not serve, and the
// first write's rebuild, which keeps every intact record behind the damage.
#include <gmock/gmock.h>

#include "host/image/FlashStoreHeader.h"
#include "tests/startup/StartupTestSupport.h"

namespace startuptest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class DamagedStoreTest : public StartupRig {
protected:
    // 0x0005100B reports as (type, 12-byte detail).
    std::vector<Bytes> DamageDetails()
    {
        std::vector<Bytes> details;
        for (const host::StatusCodeReport& r : Platform.StatusCodes().Reports())
            if (r.Value == 0x0005100B && r.Type == 0x80000002)
                details.push_back(r.Data);
        return details;
    }
    void Boot(const StoreImageBuilder& b)
    {
        FlashMainCopy(b);
        InstallFlashService();
        InstallBoardHob();
        ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    }
    std::vector<std::u16string> Served(const std::vector<std::u16string>& names)
    {
        std::vector<std::u16string> served;
        for (const std::u16string& n : names)
            if (Read(n, kVendorA).Status == EFI_SUCCESS)
                served.push_back(n);
        return served;
    }
};

// Detail: u32 count, u32 offset, u8 copy, u8 reason, u16 lost.
Bytes Detail(uint32_t count, uint32_t offset, uint8_t reason, uint16_t lost = 0)
{
    return {uint8_t(count), uint8_t(count >> 8), 0, 0, uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16), 0,
            0x00, reason, uint8_t(lost), uint8_t(lost >> 8)};
}

// The third of six variables "A".."F" (records of 14 bytes: header, GUID
// index 0, one-byte name, NUL, one data byte) is damaged in one field.
struct DamageCase {
    const char* Name;
    size_t Field;          // offset inside the record of the damaged bytes
    Bytes Value;           // the bytes there now
    uint8_t Reason;        // 3 its size, 8 its flags, 9 its name, 10 its GUID index
    uint32_t Unserved;     // records start-up finds and does not serve
    bool TailUnclean;      // the walk stops at the damage: the first write rebuilds
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.Name; }

class DamagedRecordTest : public DamagedStoreTest, public ::testing::WithParamInterface<DamageCase> {};

const std::vector<std::u16string> kSix = {u"A", u"B", u"C", u"D", u"E", u"F"};

TEST_P(DamagedRecordTest, StartUpSaysWhatItDoesNotServeAndTheRebuildLosesOnlyTheDamagedRecord)
{
    const DamageCase& c = GetParam();
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
    b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({})));
    std::vector<size_t> at;
    for (size_t i = 0; i < kSix.size(); ++i)
        at.push_back(b.AddVariable(Var(kSix[i], kVendorA, {uint8_t(0x41 + i)})));
    ASSERT_EQ(at[3] - at[2], 14u);
    b.Patch(at[2] + c.Field, c.Value);
    Boot(b);

    EXPECT_THAT(DamageDetails(), ElementsAre(Detail(c.Unserved, uint32_t(at[2]), c.Reason)));
    EXPECT_EQ(Read(u"B", kVendorA).Data, Bytes({0x42}));
    EXPECT_STATUS(Read(u"C", kVendorA).Status, EFI_NOT_FOUND);

    // The first write: a rebuild when the walk stopped at the damage.
    Platform.StatusCodes().Clear();
    ASSERT_STATUS(Set(u"G", kVendorA, kNvBs, {0x47}), EFI_SUCCESS);
    std::vector<std::u16string> kept = {u"A", u"B", u"D", u"E", u"F", u"G"};
    if (c.TailUnclean) {
        EXPECT_THAT(DamageDetails(), ElementsAre(Detail(3, uint32_t(at[2]), 7, 1)))
            << "three variables salvaged from behind the damage, one record lost";
    }
    EXPECT_THAT(Served({u"A", u"B", u"C", u"D", u"E", u"F", u"G"}), ElementsAreArray(kept));

    // What the next boot finds in flash.
    Reboot();
    Platform.StatusCodes().Clear();
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    EXPECT_THAT(Served({u"A", u"B", u"C", u"D", u"E", u"F", u"G"}), ElementsAreArray(kept));
    if (c.TailUnclean) {
        EXPECT_THAT(DamageDetails(), ElementsAre()) << "the rebuilt store is clean";
        EXPECT_EQ(Read(u"D", kVendorA).Data, Bytes({0x44}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DamagedRecordTest,
    ::testing::Values(
        // A size that leads nowhere ends the walk: C and the three behind it.
        DamageCase{"SizeZero", 4, {0x00, 0x00}, 3, 4, true},
        DamageCase{"SizeThree", 4, {0x03, 0x00}, 3, 4, true},
        DamageCase{"SizeAllOnes", 4, {0xFF, 0xFF}, 3, 4, true},
        // A plausible size over D and E that ends three bytes into F: F's
        // header lies inside C and reaches past its end, so C is damage.
        DamageCase{"SizeOverTwoRecords", 4, {3 * 14 + 3, 0x00}, 3, 4, true},
        // A damaged record whose size still leads on is stepped over.
        DamageCase{"FlagsAllOnes", 9, {0xFF}, 8, 1, false},
        // Reached, but its name runs to the end of the record, or its GUID
        // index has no table entry.
        DamageCase{"NameWithoutTerminator", 12, {0x58, 0x59}, 9, 1, false},
        DamageCase{"ErasedGuidIndex", 10, {0x07}, 10, 1, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The store's first record has Size 0xFFFF but its signature: damage, not
// erased space. The walk stops there (without a firmware defaults image
// start-up has nothing to rebuild from), and the first write's rebuild
// salvages B, C and "StdDefaults".
TEST_F(DamagedStoreTest, AFirstRecordOfSizeAllOnesIsDamageNotTheEndOfTheStore)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
    const size_t first = b.AddVariable(Var(u"A", kVendorA, {0x41}));
    b.AddVariable(Var(u"B", kVendorA, {0x42}));
    b.AddVariable(Var(u"C", kVendorA, {0x43}));
    b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({Var(u"D", kVendorA, {0x44}, kNvBs)})));
    b.Patch16(first + 4, 0xFFFF);
    Boot(b);

    EXPECT_THAT(DamageDetails(), ElementsAre(Detail(4, uint32_t(first), 3)));
    Platform.StatusCodes().Clear();
    ASSERT_STATUS(Set(u"G", kVendorA, kNvBs, {0x47}), EFI_SUCCESS);
    EXPECT_THAT(DamageDetails(), ElementsAre(Detail(3, uint32_t(first), 7, 1)));
    EXPECT_THAT(Served({u"A", u"B", u"C", u"G"}), ElementsAre(u"B", u"C", u"G"));
    // The defaults join the store table at the next start-up.
    Reboot();
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    EXPECT_THAT(Served({u"A", u"B", u"C", u"D", u"G"}), ElementsAre(u"B", u"C", u"D", u"G"));
}

// A "StdDefaults" image whose first inner record has an impossible size: the
// defaults behind it are still served, and start-up says which record it lost
// (offset inside the main image).
TEST_F(DamagedStoreTest, ADamagedDefaultsRecordDoesNotTakeTheOtherDefaultsWithIt)
{
    StoreImageBuilder inner(0x800);
    size_t first = inner.AddVariable(Var(u"Setup", kVendorA, Fill(8, 1), kNvBs));
    inner.AddVariable(Var(u"PchSetup", kVendorA, Fill(8, 2), kNvBs));
    inner.AddVariable(Var(u"Timeout", kVendorA, {5, 0}, kNvBs));
    inner.Patch16(first + 4, 0xFFFF);
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
    size_t defaults = b.AddVariable(DefaultsVariable(u"StdDefaults", inner.Take()));
    Boot(b);

    EXPECT_STATUS(Read(u"Setup", kVendorA).Status, EFI_NOT_FOUND);
    EXPECT_EQ(Read(u"PchSetup", kVendorA).Data, Fill(8, 2));
    EXPECT_EQ(Read(u"Timeout", kVendorA).Data, Bytes({5, 0}));
    // The defaults image is the data of "StdDefaults": header, index, name.
    const size_t image = defaults + 10 + 1 + sizeof("StdDefaults");
    EXPECT_THAT(DamageDetails(), ElementsAre(Detail(1, uint32_t(image + first), 3)));
}

// The current copy's firmware-volume length reads 2^63 while its records are
// intact; the older, retired copy holds other variables. The records of the
// current copy are served and rewritten into a copy with a good header; the
// damage is reported once (detail: copy 0, reason 5 wrong volume length).
TEST_F(DamagedStoreTest, ACurrentCopyWhoseLengthAloneIsWrongKeepsItsRecords)
{
    host::FlashStoreHeader current;
    current.FileState = host::layout::kFileStateDataValid | host::layout::kFileMarkedForUpdate;
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize, current);
    b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({})));
    b.AddVariable(Var(u"New", kVendorA, {1}));
    b.Patch(0x20, Bytes{0, 0, 0, 0, 0, 0, 0, 0x80});
    host::FlashStoreHeader retired = current;
    retired.FileState |= host::layout::kFileDeleted;
    StoreImageBuilder old = StoreImageBuilder::MainStore(kStoreSize, retired);
    old.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({})));
    old.AddVariable(Var(u"Old", kVendorA, {2}));
    Part.WriteDirect(host::kBackupStore.Base, old.Image());
    Boot(b);

    EXPECT_EQ(Read(u"New", kVendorA).Data, Bytes({1}));
    EXPECT_STATUS(Read(u"Old", kVendorA).Status, EFI_NOT_FOUND);
    EXPECT_THAT(DamageDetails(), ElementsAre(Detail(0, 0, 5)));

    Reboot();
    Platform.StatusCodes().Clear();
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    EXPECT_EQ(Read(u"New", kVendorA).Data, Bytes({1}));
    EXPECT_THAT(DamageDetails(), ElementsAre()) << "the records now lie in a copy with a good header";
}

} // namespace
} // namespace startuptest
