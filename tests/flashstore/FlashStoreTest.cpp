// The flash interface of the main store against the simulated SPI part:
// block-preserving erase, skipped erases, failure handling that keeps the
// image equal to flash, the copy choice of Reload, header checks and repair,
// and the scratch pool.
#include <numeric>

#include "tests/flashstore/FlashStoreFixture.h"

using namespace flashtest;

namespace {

// Test data that can be told from erased flash at every byte, because the mask keeps bit 7 clear.
// Seed 3 gives 3, 10, 17 and so on. Different seeds start the sequence elsewhere, so old and new
// data differ.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t(seed + i * 7) & 0x7F; // never 0xFF
    }
    return bytes;
}

// One range for EraseFlashRange. NeedsScratch is true when the start or the end is off a 4 KiB
// boundary, because the bytes sharing a block with the range must then be kept somewhere during
// the erase.
struct EraseCase {
    const char* Name;
    uint64_t Offset; // from the start of a two-block area
    uint64_t Size;
    uint64_t BlocksErased;
    bool NeedsScratch;
};

// Test names carry the case name rather than the bytes of the case.
void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.Name; }

class EraseFlashRangeTest : public FlashStoreTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseFlashRangeTest, ErasesTheRangeAndKeepsEveryOtherByte)
{
    const EraseCase& c = GetParam();
    Driver driver;
    const uint64_t area = host::kMainStore.Base;
    std::vector<uint8_t> before = Pattern(3 * 4096, 3);
    Part.WriteDirect(area, before);
    Part.ResetCounters();
    ASSERT_EQ(Part.WriteEnable(), EFI_SUCCESS);

    ASSERT_TRUE(EraseFlashRange(driver.Flash(), area + c.Offset, c.Size));

    auto after = Part.Bytes(area, before.size());
    for (uint64_t i = 0; i < before.size(); ++i) {
        bool inside = i >= c.Offset && i < c.Offset + c.Size;
        ASSERT_EQ(after[i], inside ? 0xFF : before[i]) << "offset " << i;
    }
    EXPECT_EQ(Part.Counters().BlocksErased, c.BlocksErased);
    EXPECT_EQ(Part.Counters().RaisedBitBytes, 0u);
    EXPECT_EQ(driver.Module->Flash.Scratch.Busy, 0) << "the edge slot is returned";
    EXPECT_EQ(driver.FlashFailureReports(), 0u);
}

TEST_P(EraseFlashRangeTest, WithoutAScratchSlotOnlyAlignedRangesErase)
{
    const EraseCase& c = GetParam();
    Driver driver;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(AllocScratch(driver.Module->Flash.Scratch, 16), nullptr);
    }
    Part.WriteDirect(host::kMainStore.Base, Pattern(3 * 4096, 9));
    Part.ResetCounters();
    ASSERT_EQ(Part.WriteEnable(), EFI_SUCCESS);

    BOOLEAN ok = EraseFlashRange(driver.Flash(), host::kMainStore.Base + c.Offset, c.Size);

    EXPECT_EQ(ok, !c.NeedsScratch);
    if (c.NeedsScratch) {
        EXPECT_EQ(Part.Counters().EraseOps, 0u) << "nothing is erased without a place for the edges";
        EXPECT_EQ(driver.FlashFailureReports(), 1u);
    }
}

// A store of any size sizes the pool (the store-location HOB gives it): the
// slots still start 8-byte aligned, as the tables placed in them need.
TEST(ScratchPoolSlots, StartAlignedWhateverTheTotal)
{
    ScratchPool pool{};
    std::vector<uint64_t> memory(3 * 0x3FFF5 / 8 + 1);
    InitScratchPool(pool, reinterpret_cast<uint8_t*>(memory.data()), 3 * 0x3FFF5);
    EXPECT_EQ(ScratchSlotSize(pool), 0x3FFF0u);
    for (int i = 0; i < 3; ++i) {
        void* slot = AllocScratch(pool, 0x3FFF0);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slot) % 8, 0u) << "slot " << i;
    }
}

// The block counts follow from the ends: 0x10 + 0xFE8 stops at 0xFF8 and stays in block 0, while
// 0x1000 + 0x1800 stops at 0x2800, in the middle of block 2, and so costs two blocks and a scratch
// slot.
INSTANTIATE_TEST_SUITE_P(
    Ranges, EraseFlashRangeTest,
    ::testing::Values(EraseCase{"SpansTwoBlocksFromFF8", 0xFF8, 0x10, 2, true},
                      EraseCase{"EndsAtFF8", 0x10, 0xFE8, 1, true},
                      EraseCase{"WholeAlignedBlock", 0x1000, 0x1000, 1, false},
                      EraseCase{"TwoAlignedBlocks", 0x0, 0x2000, 2, false},
                      EraseCase{"AlignedStartPartialEnd", 0x1000, 0x1800, 2, true},
                      EraseCase{"SingleByte", 0x1234, 1, 1, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FlashStoreTest, EraseOfAnErasedImageRangeTouchesNoFlash)
{
    Driver driver;
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    ASSERT_EQ(driver.Reload(), EFI_SUCCESS);
    Part.ResetCounters();
    // Odd start and length exercise both the 8-byte and the byte-wise compare.
    EXPECT_EQ(driver.Ops()->Erase(driver.Ops(), driver.Image.data() + 0x1003, 0x2005), EFI_SUCCESS);
    EXPECT_EQ(Part.Counters().EraseOps, 0u);
    EXPECT_EQ(Part.Counters().ReadOps, 0u);
}

TEST_F(FlashStoreTest, WriteReachesFlashAndImage)
{
    Driver driver;
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    ASSERT_EQ(driver.Reload(), EFI_SUCCESS);
    std::vector<uint8_t> data = Pattern(300, 1);
    UINT8* target = driver.Image.data() + 0x400;
    ASSERT_EQ(driver.Ops()->BeginUpdate(driver.Ops(), target, data.size()), EFI_SUCCESS);
    ASSERT_EQ(driver.Ops()->Write(driver.Ops(), target, data.size(), data.data()), EFI_SUCCESS);
    ASSERT_EQ(driver.Ops()->EndUpdate(driver.Ops(), target, data.size()), EFI_SUCCESS);
    auto inFlash = Part.Bytes(host::kMainStore.Base + 0x400, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), inFlash.begin()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), target));
    EXPECT_FALSE(Part.WriteEnabled());
}

TEST_F(FlashStoreTest, FailedWriteAndEraseLeaveTheImageEqualToFlash)
{
    Driver driver;
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    ASSERT_EQ(driver.Reload(), EFI_SUCCESS);
    // Bytes programmed earlier, which the failed erase must not lose from the image.
    std::vector<uint8_t> old = Pattern(64, 5);
    Part.WriteDirect(host::kMainStore.Base + 0x2000, old);
    std::copy(old.begin(), old.end(), driver.Image.begin() + 0x2000);

    const StoreInterface* ops = driver.Ops();
    ASSERT_EQ(ops->BeginUpdate(ops, driver.Image.data(), driver.Image.size()), EFI_SUCCESS);
    std::vector<uint8_t> data = Pattern(64, 77);
    Part.FailNthProgram(1);
    EXPECT_EQ(ops->Write(ops, driver.Image.data() + 0x1000, data.size(), data.data()), EFI_DEVICE_ERROR);
    auto flashWrite = Part.Bytes(host::kMainStore.Base + 0x1000, data.size());
    EXPECT_TRUE(std::equal(flashWrite.begin(), flashWrite.end(), driver.Image.begin() + 0x1000));

    Part.FailNthErase(1);
    EXPECT_EQ(ops->Erase(ops, driver.Image.data() + 0x2000, 0x1000), EFI_DEVICE_ERROR);
    auto flashErase = Part.Bytes(host::kMainStore.Base + 0x2000, 0x1000);
    EXPECT_TRUE(std::equal(flashErase.begin(), flashErase.end(), driver.Image.begin() + 0x2000));
    EXPECT_EQ(ops->EndUpdate(ops, driver.Image.data(), driver.Image.size()), EFI_SUCCESS);

    EXPECT_EQ(driver.FlashFailureReports(), 2u);
}

TEST_F(FlashStoreTest, WriteFailuresAreNotReportedAtRuntimeButEraseFailuresAre)
{
    Driver driver;
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    ASSERT_EQ(driver.Reload(), EFI_SUCCESS);
    driver.Module->Startup.Phase.AtRuntime = TRUE;
    const StoreInterface* ops = driver.Ops();
    ASSERT_EQ(ops->BeginUpdate(ops, driver.Image.data(), 1), EFI_SUCCESS);
    UINT8 zero = 0;
    Part.FailNthProgram(1);
    EXPECT_EQ(ops->Write(ops, driver.Image.data() + 0x1000, 1, &zero), EFI_DEVICE_ERROR);
    EXPECT_EQ(driver.FlashFailureReports(), 0u);
    Part.FailNthErase(1);
    Part.WriteDirect(host::kMainStore.Base + 0x3000, std::vector<uint8_t>(16, 0));
    driver.Image[0x3000] = 0;
    EXPECT_EQ(ops->Erase(ops, driver.Image.data() + 0x3000, 16), EFI_DEVICE_ERROR);
    EXPECT_EQ(driver.FlashFailureReports(), 1u);
}

// The bracket answers with the service's own status: a refused write-enable
// is reported, a refused write-disable is only answered.
TEST_F(FlashStoreTest, TheUpdateBracketAnswersWithTheServicesStatus)
{
    Driver driver;
    FLASH_ACCESS_SERVICE failing = *host::FlashAccessService();
    failing.FlashWriteEnable = [](UINTN, UINTN) EFIAPI -> EFI_STATUS { return EFI_WRITE_PROTECTED; };
    failing.FlashWriteDisable = [](UINTN, UINTN) EFIAPI -> EFI_STATUS { return EFI_DEVICE_ERROR; };
    driver.Flash().Flash = &failing;
    EXPECT_EQ(driver.Ops()->BeginUpdate(driver.Ops(), driver.Image.data(), 16), EFI_WRITE_PROTECTED);
    EXPECT_EQ(driver.FlashFailureReports(), 1u);
    EXPECT_EQ(driver.Ops()->EndUpdate(driver.Ops(), driver.Image.data(), 16), EFI_DEVICE_ERROR);
    EXPECT_EQ(driver.FlashFailureReports(), 1u);
}

// --- Reload: which copy becomes current ------------------------------------

struct ReloadCase {
    const char* Name;
    // Stored State bytes are inverted: raw 0xF0 means state 0x0F.
    int MainRaw;     // raw State byte of the main copy, -1 = erased copy
    int BackupRaw;   // the same for the backup copy
    BOOLEAN NoRepair;
    EFI_STATUS Expected;
    uint8_t CurrentMarker; // which copy the image holds afterwards (0 = neither)
    // Raw State bytes expected afterwards. Here -1 skips the check, and 0xFF says that the copy is
    // still erased.
    int MainRawAfter;
    int BackupRawAfter;
};

void PrintTo(const ReloadCase& c, std::ostream* os) { *os << c.Name; }

class ReloadTest : public FlashStoreTest, public ::testing::WithParamInterface<ReloadCase> {};

// The different markers, 0x11 for main and 0x22 for backup, show whose content ended up in the
// image, independent of what the driver says about its active copy.
TEST_P(ReloadTest, ChoosesTheCurrentCopy)
{
    const ReloadCase& c = GetParam();
    // For -1 nothing is written, and the copy stays erased as the part came.
    if (c.MainRaw >= 0) {
        PutCopy(host::kMainStore, uint8_t(c.MainRaw), 0x11);
    }
    if (c.BackupRaw >= 0) {
        PutCopy(host::kBackupStore, uint8_t(c.BackupRaw), 0x22);
    }
    Driver driver;
    UINT32 headerSize = 0;
    EXPECT_EQ(driver.Reload(c.NoRepair, &headerSize), c.Expected);
    if (!EFI_ERROR(c.Expected)) {
        EXPECT_EQ(headerSize, kHeaderSize);
    }
    if (c.CurrentMarker != 0) {
        uint64_t active = c.CurrentMarker == 0x22 ? host::kBackupStore.Base : host::kMainStore.Base;
        EXPECT_EQ(driver.Flash().ActiveCopy, active);
        auto flash = Part.Bytes(driver.Flash().ActiveCopy, kStoreSize);
        // The whole copy is compared, State byte included, so a mark that Reload has just
        // programmed must be in the image too.
        EXPECT_TRUE(std::equal(flash.begin(), flash.end(), driver.Image.begin())) << "the image mirrors its copy";
        EXPECT_EQ(driver.Image[kHeaderSize], c.CurrentMarker);
    }
    if (c.MainRawAfter >= 0) {
        EXPECT_EQ(RawState(host::kMainStore), uint8_t(c.MainRawAfter));
    }
    if (c.BackupRawAfter >= 0) {
        EXPECT_EQ(RawState(host::kBackupStore), uint8_t(c.BackupRawAfter));
    }
    // Marking and retiring move State from 0xF8 to 0xF0 to 0xE0. Each step clears one more bit and
    // therefore needs no erase.
    EXPECT_EQ(Part.Counters().RaisedBitBytes, 0u);
    EXPECT_EQ(driver.Reports(NVRAM_ERROR_STORE_DAMAGED).size(), 0u)
        << "erased, current, retired and half-written copies are no damage";
}

// An unmarked copy next to a current one is the newer of the two and wins. In the second case main
// goes from 0xF0 to 0xE0 and the backup from 0xF8 to 0xF0, while the same pair without repair is
// left alone. The recreated store has its details checked in a test of its own, so most of its
// fields are off here.
INSTANTIATE_TEST_SUITE_P(
    CopyStates, ReloadTest,
    ::testing::Values(
        ReloadCase{"BothCurrentKeepsMain", kRawCurrent, kRawCurrent, FALSE, EFI_SUCCESS, 0x11, kRawCurrent, kRawCurrent},
        // The copy that lost is retired before the winner is marked, so the
        // next boot cannot go back to it.
        ReloadCase{"UnmarkedBackupWinsAndIsMarked", kRawCurrent, kRawUnmarked, FALSE, RELOAD_STATE_UPDATED, 0x22,
                   kRawRetired, kRawCurrent},
        ReloadCase{"UnmarkedMainWinsAndRetiresTheBackup", kRawUnmarked, kRawCurrent, FALSE, RELOAD_STATE_UPDATED, 0x11,
                   kRawCurrent, kRawRetired},
        ReloadCase{"UnmarkedBackupNotMarkedWithoutRepair", kRawCurrent, kRawUnmarked, TRUE, EFI_SUCCESS, 0x22,
                   kRawCurrent, kRawUnmarked},
        ReloadCase{"FreshMainAloneIsMarked", kRawUnmarked, -1, FALSE, RELOAD_STATE_UPDATED, 0x11, kRawCurrent, 0xFF},
        ReloadCase{"RetiredMainLosesToBackup", kRawRetired, kRawCurrent, FALSE, EFI_SUCCESS, 0x22, kRawRetired,
                   kRawCurrent},
        ReloadCase{"RetiredBackupLosesToNewMain", kRawCurrent, kRawRetired, FALSE, EFI_SUCCESS, 0x11, kRawCurrent,
                   kRawRetired},
        ReloadCase{"HalfWrittenMainLosesToBackup", kRawNewCopy, kRawCurrent, FALSE, EFI_SUCCESS, 0x22, kRawNewCopy,
                   kRawCurrent},
        ReloadCase{"ErasedMainLosesToBackup", -1, kRawCurrent, FALSE, EFI_SUCCESS, 0x22, 0xFF, kRawCurrent},
        ReloadCase{"NeitherUsableWithoutRepair", kRawNewCopy, -1, TRUE, EFI_VOLUME_CORRUPTED, 0, kRawNewCopy, 0xFF},
        ReloadCase{"NeitherUsableIsRecreated", -1, -1, FALSE, RELOAD_STORE_RECREATED, 0, -1, -1}),
    [](const auto& info) { return std::string(info.param.Name); });

// With both copies erased and repair allowed, Reload builds a new store instead of failing. Which
// copy ends up active is not fixed here, so the test asks the driver.
TEST_F(FlashStoreTest, RecreatedStoreIsAnEmptyCurrentCopy)
{
    Driver driver;
    ASSERT_EQ(driver.Reload(), RELOAD_STORE_RECREATED);
    // The rebuilt header went to the copy that ended up current; the other
    // copy holds the old (here: erased) content.
    uint64_t active = driver.Flash().ActiveCopy;
    EXPECT_EQ(Part.Bytes(active + kStateOffset, 1)[0], kRawCurrent);
    EXPECT_EQ(FirstFileOffset(driver.Image.data(), driver.Image.size()), 0x48u);
    // Offset 0x20 holds the volume length, which has to match the store size or the next Reload
    // would refuse the copy.
    EXPECT_EQ(Load64(driver.Image.data() + 0x20), kStoreSize);
    EXPECT_TRUE(std::all_of(driver.Image.begin() + kHeaderSize, driver.Image.end(), [](uint8_t b) { return b == 0xFF; }));

    // A second driver on the same part plays the reboot: new module, new image, same flash. With
    // repair off, success means that the store needed no further fixing.
    Driver rebooted;
    EXPECT_EQ(rebooted.Reload(TRUE), EFI_SUCCESS) << "a reboot finds the recreated store";
}

// An image needs 0x100 bytes for each copy header to be read into it, so 0x200 with a backup and
// 0x100 without. The first call fails on size before any read, and the second after one.
TEST_F(FlashStoreTest, ReloadRejectsImagesTooSmallBeforeReading)
{
    Driver driver;
    EXPECT_EQ(driver.Ops()->Reload(driver.Ops(), driver.Image.data(), 0xFF, FALSE, nullptr), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(driver.Ops()->Reload(driver.Ops(), driver.Image.data(), 0x1FF, FALSE, nullptr), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Part.Counters().ReadOps, 1u) << "only the main header was read before the size check of the backup";
    // Without a backup 0x1FF bytes pass the size check, and the error changes to the one for an
    // unusable store.
    Driver single(false);
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    EXPECT_EQ(single.Ops()->Reload(single.Ops(), single.Image.data(), 0x1FF, TRUE, nullptr), EFI_VOLUME_CORRUPTED)
        << "one copy needs only 0x100 bytes; a copy whose volume length disagrees with the image is not usable";
}

// A copy whose firmware-volume length is not the store size cannot be
// loaded: the other copy is used, and the damage is reported once with the
// copy and the reason (detail: count 0, offset 0, copy, reason 5).
struct LengthCase {
    const char* Name;
    uint64_t Length;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.Name; }
class BadLengthTest : public FlashStoreTest, public ::testing::WithParamInterface<LengthCase> {};

// Both copies are marked current, so main would normally win. Its bad length rules it out before
// the choice is made, and nothing but the report tells the caller that the store came from the
// backup.
TEST_P(BadLengthTest, ACurrentMainWithAWrongLengthFallsBackToTheBackup)
{
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    PutCopy(host::kBackupStore, kRawCurrent, 0x22);
    // The length is stored little-endian at offset 0x20. One block more than the 0x40000 of the
    // store is 0x41000, which gives the bytes 00 10 04 and five zeros.
    std::vector<uint8_t> length(8);
    for (int i = 0; i < 8; ++i)
        length[i] = uint8_t(GetParam().Length >> (8 * i));
    Part.WriteDirect(host::kMainStore.Base + 0x20, length);
    Driver driver;
    EXPECT_EQ(driver.Reload(), EFI_SUCCESS);
    EXPECT_EQ(driver.Flash().ActiveCopy, host::kBackupStore.Base);
    EXPECT_EQ(driver.Image[kHeaderSize], 0x22);
    auto reports = driver.Reports(NVRAM_ERROR_STORE_DAMAGED);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Type, 0x80000002u);
    // The byte behind the eight zeros names the copy, 0 for main. The next is the reason, 5 for
    // the length.
    EXPECT_EQ(reports[0].Data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x05, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Lengths, BadLengthTest,
                         ::testing::Values(LengthCase{"TwoToThe63", 1ull << 63}, LengthCase{"OneBlockMore", kStoreSize + 0x1000},
                                           LengthCase{"Zero", 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Main would have won anyway, but the damage in the copy that is not used is still reported.
TEST_F(FlashStoreTest, ADamagedBackupHeaderIsReportedAndTheMainKept)
{
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    PutCopy(host::kBackupStore, kRawCurrent, 0x22);
    Part.WriteDirect(host::kBackupStore.Base + 0x28, std::vector<uint8_t>{'_', 'F', 'V', 0}); // signature bits lost
    Driver driver;
    EXPECT_EQ(driver.Reload(), EFI_SUCCESS);
    EXPECT_EQ(driver.Flash().ActiveCopy, host::kMainStore.Base);
    auto reports = driver.Reports(NVRAM_ERROR_STORE_DAMAGED);
    ASSERT_EQ(reports.size(), 1u);
    // Copy 1 is the backup, and reason 4 stands for the lost signature, as against 5 for a wrong
    // length.
    EXPECT_EQ(reports[0].Data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x04, 0, 0}));
}

// --- VerifyHeader: does flash still hold what the image mirrors? ------------

TEST_F(FlashStoreTest, VerifyHeaderTellsChangedFromCorruptedFlash)
{
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    Driver driver;
    ASSERT_EQ(driver.Reload(), EFI_SUCCESS);
    const StoreInterface* ops = driver.Ops();
    EXPECT_EQ(ops->VerifyHeader(ops, driver.Image.data()), EFI_SUCCESS);

    // Another valid store was flashed into the backup copy behind the driver's back.
    PutCopy(host::kBackupStore, kRawUnmarked, 0x22);
    // A current main beside an unmarked backup means that the backup wins, and the image mirrors
    // main, so the store is no longer the one that was loaded.
    EXPECT_EQ(ops->VerifyHeader(ops, driver.Image.data()), EFI_MEDIA_CHANGED);

    // The backup is retired again, but the active copy was retired too: no usable store.
    Part.WriteDirect(host::kBackupStore.Base + kStateOffset, std::vector<uint8_t>{kRawRetired});
    // Direct writes are used because they bypass the driver, which must not know of the change.
    Part.WriteDirect(host::kMainStore.Base + kStateOffset, std::vector<uint8_t>{kRawRetired});
    EXPECT_EQ(ops->VerifyHeader(ops, driver.Image.data()), EFI_VOLUME_CORRUPTED);

    // An image whose own state lacks valid data cannot be verified.
    driver.Image[kStateOffset] = kRawNewCopy;
    // Flash is still without a usable store at this point, so this result shows that the image is
    // checked first.
    EXPECT_EQ(ops->VerifyHeader(ops, driver.Image.data()), EFI_INVALID_PARAMETER);
    driver.Image[0x28] = 0;
    EXPECT_EQ(ops->VerifyHeader(ops, driver.Image.data()), EFI_INVALID_PARAMETER);
}

// Here the choice still falls on main, so comparing addresses is not enough. The new header
// differs from the image in its State byte, 0xF8 against 0xF0.
TEST_F(FlashStoreTest, VerifyHeaderSeesAnActiveCopyReplacedByAFreshOne)
{
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    Driver driver;
    ASSERT_EQ(driver.Reload(), EFI_SUCCESS);
    PutCopy(host::kMainStore, kRawUnmarked, 0x33);
    EXPECT_EQ(driver.Ops()->VerifyHeader(driver.Ops(), driver.Image.data()), EFI_MEDIA_CHANGED);
}

// --- Header checks and repair -------------------------------------------------

TEST_F(FlashStoreTest, EnsureStoreHeaderRepairsOnlyTheImage)
{
    std::vector<uint8_t> image = host::FreshStoreCopy(kStoreSize);
    EXPECT_TRUE(EnsureStoreHeader(image.data(), image.size(), TRUE));

    Store64(image.data() + 0x20, kStoreSize * 2); // volume length disagrees with the store
    std::vector<uint8_t> before = image;
    EXPECT_FALSE(EnsureStoreHeader(image.data(), image.size(), FALSE));
    EXPECT_EQ(image, before) << "without repair nothing changes";

    // Wipes the whole header, both the volume part and the file part, so everything checked below
    // must have been rebuilt.
    std::fill(image.begin(), image.begin() + 0x60, 0xFF);
    EXPECT_FALSE(EnsureStoreHeader(image.data(), image.size(), TRUE));
    // The bytes 5F 46 56 48, "_FVH", read as a little-endian number.
    EXPECT_EQ(Load32(image.data() + 0x28), 0x4856465Fu);
    EXPECT_EQ(Load16(image.data() + 0x30), 0x48u);
    EXPECT_EQ(Load16(image.data() + 0x34), 0u);
    EXPECT_EQ(Load64(image.data() + 0x20), kStoreSize);
    // A rebuilt header is marked current at once, where a fresh store copy starts out unmarked.
    EXPECT_EQ(image[kStateOffset], kRawCurrent);
    EXPECT_TRUE(EnsureStoreHeader(image.data(), image.size(), FALSE));
}

TEST_F(FlashStoreTest, ResetContentWritesARepairedHeaderToTheOldCopyFirst)
{
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    Driver driver;
    ASSERT_EQ(driver.Reload(), EFI_SUCCESS);
    // Only the image is damaged. Flash still has the good header that Reload accepted.
    Store64(driver.Image.data() + 0x20, 0); // the image's header went bad
    const StoreInterface* ops = driver.Ops();
    // The reset moves to the other copy: ActiveCopy changes here, but the new copy stays in state
    // 0xFC, which Reload does not accept as usable. Main remains current in flash until
    // FinishReset.
    ASSERT_EQ(ops->ResetContent(ops, driver.Image.data(), driver.Image.size()), EFI_SUCCESS);
    EXPECT_EQ(driver.Flash().ActiveCopy, host::kBackupStore.Base);
    EXPECT_EQ(Load64(Part.Bytes(host::kMainStore.Base + 0x20, 8).data()), kStoreSize) << "repaired in the old copy";
    EXPECT_EQ(RawState(host::kBackupStore), kRawNewCopy);
    // FALSE says that filling the new copy did not fail. The old copy is retired, 0xF0 to 0xE0,
    // and the new one goes from 0xFC to 0xF0.
    ASSERT_EQ(ops->FinishReset(ops, FALSE, driver.Image.data()), EFI_SUCCESS);
    EXPECT_EQ(RawState(host::kMainStore), kRawRetired);
    EXPECT_EQ(RawState(host::kBackupStore), kRawCurrent);
}

// With a single copy there is nowhere to switch to. The special status tells the caller that the
// old content was erased in place and cannot be returned to.
TEST_F(FlashStoreTest, ResetContentWithoutBackupRewritesInPlace)
{
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    Driver driver(false);
    ASSERT_EQ(driver.Reload(), EFI_SUCCESS);
    const StoreInterface* ops = driver.Ops();
    EXPECT_EQ(ops->ResetContent(ops, driver.Image.data(), driver.Image.size()), STORE_RESET_IN_PLACE);
    EXPECT_EQ(ops->FinishReset(ops, FALSE, driver.Image.data()), EFI_SUCCESS);
    EXPECT_EQ(driver.Flash().ActiveCopy, host::kMainStore.Base);
    // The marker of the old content is gone, while the State byte checked next is current again.
    EXPECT_EQ(Part.Bytes(host::kMainStore.Base + kHeaderSize, 1)[0], 0xFF);
    EXPECT_EQ(RawState(host::kMainStore), kRawCurrent);
}

TEST_F(FlashStoreTest, FailedResetSwitchesBackToTheOldCopy)
{
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    Driver driver;
    ASSERT_EQ(driver.Reload(), EFI_SUCCESS);
    const StoreInterface* ops = driver.Ops();
    Part.FailNthProgram(1); // the new copy's header
    // The failure comes back to the caller, who still has to call FinishReset to get out of the
    // half-done switch.
    EXPECT_EQ(ops->ResetContent(ops, driver.Image.data(), driver.Image.size()), EFI_DEVICE_ERROR);
    // TRUE gives up the new copy. ActiveCopy returns to main, which kept its current mark because
    // retiring it is left to FinishReset.
    EXPECT_EQ(ops->FinishReset(ops, TRUE, driver.Image.data()), EFI_SUCCESS);
    EXPECT_EQ(driver.Flash().ActiveCopy, host::kMainStore.Base);
    EXPECT_EQ(RawState(host::kMainStore), kRawCurrent) << "the old copy was never touched";
}

TEST_F(FlashStoreTest, ResetContentReportsProgressUnlessAtRuntime)
{
    PutCopy(host::kMainStore, kRawCurrent, 0x11);
    Driver driver;
    ASSERT_EQ(driver.Reload(), EFI_SUCCESS);
    const StoreInterface* ops = driver.Ops();
    auto progressReports = [&] {
        return std::count_if(driver.StatusCodes.Reports().begin(), driver.StatusCodes.Reports().end(), [](auto& r) {
            return r.Type == EFI_PROGRESS_CODE && r.Value == NVRAM_PROGRESS_STORE_RESET;
        });
    };
    ASSERT_EQ(ops->ResetContent(ops, driver.Image.data(), driver.Image.size()), EFI_SUCCESS);
    ASSERT_EQ(ops->FinishReset(ops, FALSE, driver.Image.data()), EFI_SUCCESS);
    EXPECT_EQ(progressReports(), 1);
    driver.Module->Startup.Phase.AtRuntime = TRUE;
    ASSERT_EQ(ops->ResetContent(ops, driver.Image.data(), driver.Image.size()), EFI_SUCCESS);
    EXPECT_EQ(progressReports(), 1);

    std::vector<uint8_t> memoryImage = host::FreshStoreCopy(0x2000);
    memoryImage[0x100] = 0;
    driver.Module->Startup.Phase.AtRuntime = FALSE;
    const StoreInterface* memory = &driver.Module->Flash.Memory.Ops;
    EXPECT_EQ(memory->ResetContent(memory, memoryImage.data(), memoryImage.size()), EFI_SUCCESS);
    EXPECT_EQ(progressReports(), 2);
    EXPECT_EQ(memoryImage[0x100], 0xFF) << "the memory interface erases behind the header";
    EXPECT_EQ(Load32(memoryImage.data() + 0x28), 0x4856465Fu) << "and keeps the header";
}

// The stored byte is inverted, so adding state bits means clearing them: 0xFC & ~0x1C = 0xE0, and
// 0xFC & ~0x0C = 0xF0.
TEST_F(FlashStoreTest, StateByteUpdateAddsStateBitsByClearingStoredBits)
{
    std::vector<uint8_t> image = host::FreshStoreCopy(0x1000);
    image[kStateOffset] = kRawNewCopy;
    UINT8* stateByte = nullptr;
    UINT8 value = 0;
    ASSERT_EQ(StateByteUpdate(image.data(), image.size(), 0x1C, &stateByte, &value), EFI_SUCCESS);
    EXPECT_EQ(stateByte, image.data() + kStateOffset);
    EXPECT_EQ(value, kRawRetired);
    // The result is 0xF0 and not 0xE0, so the first call only computed its value and left the
    // image as it was. Storing it is up to the caller.
    ASSERT_EQ(StateByteUpdate(image.data(), image.size(), 0x0C, &stateByte, &value), EFI_SUCCESS);
    EXPECT_EQ(value, kRawCurrent);
    // Without a valid signature there is no State byte to rely on, and the call fails.
    image[0x28] = 0;
    EXPECT_EQ(StateByteUpdate(image.data(), image.size(), 0x0C, &stateByte, &value), EFI_DEVICE_ERROR);
}

// --- Copy choice -------------------------------------------------------------------

TEST(PreferCopyTest, FollowsTheCopyChoiceRule)
{
    // The states are the plain values, not the inverted flash bytes. Going by the cases, 0x04
    // stands for valid data, 0x08 for the current mark, 0x10 for retired and 0x20 for a missing or
    // invalid header.
    struct Case {
        UINT8 Main, Backup;
        BOOLEAN KeepMain, BackupUsable;
    } cases[] = {
        {0x0F, 0x0F, TRUE, TRUE},   // both current: main
        {0x0F, 0x07, FALSE, TRUE},  // main marked, backup not: backup
        {0x07, 0x07, TRUE, TRUE},   // neither marked: main
        {0x07, 0x0F, TRUE, TRUE},   // main not marked: main
        {0x1F, 0x0F, FALSE, TRUE},  // main retired
        {0x0F, 0x1F, TRUE, TRUE},   // backup retired
        {0x03, 0x0F, FALSE, TRUE},  // main without valid data
        {0x0F, 0x20, TRUE, FALSE},  // backup without header
        {0x2F, 0x0F, FALSE, TRUE},  // main header invalid
        {0x8F, 0x4F, FALSE, FALSE}, // high bits make both unusable
        {0x20, 0x20, FALSE, FALSE}, // neither: main is used, but not "kept"
    };
    for (const Case& c : cases) {
        // Neither TRUE nor FALSE, so a call that forgot to set the output would fail the check
        // below.
        BOOLEAN backupUsable = 2;
        EXPECT_EQ(PreferCopy(c.Main, c.Backup, &backupUsable), c.KeepMain)
            << std::hex << int(c.Main) << "/" << int(c.Backup);
        EXPECT_EQ(backupUsable, c.BackupUsable) << std::hex << int(c.Main) << "/" << int(c.Backup);
    }
}

TEST_F(FlashStoreTest, ReadCopyStateOfHeaderlessAndErasedCopies)
{
    Driver driver;
    // Nothing has been written yet. An erased copy reads as 0x20, the value for a missing header.
    EXPECT_EQ(ReadCopyState(host::FlashAccessService(), host::kMainStore.Base, kStateOffset), 0x20);
    PutCopy(host::kMainStore, 0xFF, 0x11);
    // The header is valid here but State is still erased. Inverting 0xFF would give 0, yet the
    // copy is reported like one without a header.
    EXPECT_EQ(ReadCopyState(host::FlashAccessService(), host::kMainStore.Base, kStateOffset), 0x20);
    PutCopy(host::kMainStore, kRawUnmarked, 0x11);
    // Raw 0xF8 comes back inverted as 0x07.
    EXPECT_EQ(ReadCopyState(host::FlashAccessService(), host::kMainStore.Base, kStateOffset), 0x07);
    // The address is outside the part. A failed read gives 0x20 as well, so the copy choice treats
    // an unreadable copy as unusable and needs no error path.
    EXPECT_EQ(ReadCopyState(host::FlashAccessService(), 0x1000, kStateOffset), 0x20) << "a failed read";
}

// --- Scratch pool -------------------------------------------------------------------

TEST(ScratchPoolTest, ThreeEqualSlotsLowestFirst)
{
    ScratchPool pool{};
    EXPECT_EQ(AllocScratch(pool, 1), nullptr) << "no pool yet";
    std::vector<uint8_t> memory(3 * 0x10000);
    InitScratchPool(pool, memory.data(), memory.size());

    EXPECT_EQ(AllocScratch(pool, 0x10001), nullptr) << "larger than a slot";
    void* a = AllocScratch(pool, 0x10000);
    void* b = AllocScratch(pool, 1);
    void* c = AllocScratch(pool, 1);
    EXPECT_EQ(a, memory.data());
    EXPECT_EQ(b, memory.data() + 0x10000);
    EXPECT_EQ(c, memory.data() + 0x20000);
    EXPECT_EQ(AllocScratch(pool, 1), nullptr) << "a fourth slot";

    FreeScratch(pool, memory.data() + 1); // not a slot start
    EXPECT_EQ(AllocScratch(pool, 1), nullptr);
    FreeScratch(pool, b);
    EXPECT_EQ(AllocScratch(pool, 1), b);
    FreeScratch(pool, a);
    FreeScratch(pool, c);
    EXPECT_EQ(AllocScratch(pool, 1), a) << "the lowest free slot";
}

} // namespace
