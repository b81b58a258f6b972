// The simulated SPI NOR part against the behaviour of the real silicon:
// sector erase, AND-programming, write enable, range checks, the datasheet
// timing, the backing file and the injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/flash/SpiFlash.h"

namespace {

using host::SpiFlash;
using Bytes = std::vector<uint8_t>;

// A small part for most cases: 64 KiB ending at 4 GiB.
constexpr uint64_t kSize = 0x10000;
constexpr uint64_t kBase = 0x100000000ull - kSize;

// Returned as a temporary, so the caller's variable is built in place and the part is not copied.
SpiFlash SmallPart() { return SpiFlash(kSize, kBase); }

// Sets the array behind the part's back: no write enable is needed and no wear or operation is
// counted, so the tests can still expect exact numbers afterwards. It fits parts made by
// SmallPart, because base and size are fixed.
void Fill(SpiFlash& flash, uint8_t value)
{
    flash.WriteDirect(kBase, Bytes(kSize, value));
}

bool AllEqual(std::span<const uint8_t> bytes, uint8_t value)
{
    return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

TEST(SpiFlash, DefaultPartIs16MiBErasedAndEndsAt4GiB)
{
    SpiFlash flash;
    // 4 GiB less 16 MiB is 0xFF000000.
    EXPECT_EQ(flash.Base(), 0xFF000000u);
    EXPECT_EQ(flash.Size(), 16u << 20);
    EXPECT_TRUE(AllEqual(flash.Array(), 0xFF));
    uint8_t last = 0;
    EXPECT_EQ(flash.Read(0xFFFFFFFF, &last, 1), EFI_SUCCESS);
    EXPECT_EQ(last, 0xFF);
    // The last byte is readable on its own, but two bytes from there would end at 0x100000001, one
    // past the part.
    EXPECT_EQ(flash.Read(0xFFFFFFFF, &last, 2), EFI_INVALID_PARAMETER);
}

struct EraseCase {
    uint64_t Offset;
    uint64_t Size;
    // Sector indexes without repeats, since the length of the list also serves as the expected
    // number of erases.
    std::vector<uint64_t> ErasedSectors;
};

// The erased area is the range widened to sector bounds at both ends. For 0x2000 with size 0x2001
// the last byte is 0x4000, the first of sector 4, so three sectors go although the size is barely
// over two.
TEST(SpiFlash, EraseClearsEverySectorTheRangeTouches)
{
    const EraseCase cases[] = {
        {0x1234, 1, {1}},           // one byte: its whole sector
        {0x1000, 0x1000, {1}},      // exactly one sector
        {0x1FFF, 2, {1, 2}},        // two bytes across a boundary
        {0x0FF8, 0x10, {0, 1}},
        {0x2000, 0x2001, {2, 3, 4}},
    };
    for (const EraseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << c.Offset << " size 0x" << c.Size);
        SpiFlash flash = SmallPart();
        // Zeros everywhere make an erased sector stand out, which a fresh part of 0xFF would not.
        Fill(flash, 0x00);
        ASSERT_EQ(flash.WriteEnable(), EFI_SUCCESS);
        ASSERT_EQ(flash.Erase(kBase + c.Offset, c.Size), EFI_SUCCESS);
        for (uint64_t sector = 0; sector < kSize / SpiFlash::kBlockSize; ++sector) {
            // Used as a membership test: is this sector on the list of the case?
            const bool erased = std::count(c.ErasedSectors.begin(), c.ErasedSectors.end(), sector) != 0;
            const auto bytes = flash.Bytes(kBase + sector * SpiFlash::kBlockSize, SpiFlash::kBlockSize);
            EXPECT_TRUE(AllEqual(bytes, erased ? 0xFF : 0x00)) << "sector " << sector;
            EXPECT_EQ(flash.Wear()[sector], erased ? 1u : 0u) << "sector " << sector;
        }
        EXPECT_EQ(flash.Counters().BlocksErased, c.ErasedSectors.size());
        // EraseOps grows by one per sector and not by one per call, so an erase over three sectors
        // adds three.
        EXPECT_EQ(flash.Counters().EraseOps, c.ErasedSectors.size());
    }
}

// One block command with its outcome. A rejected command has Sectors 0, which makes the expected
// range empty whatever FirstSector says.
struct BlockEraseCase {
    host::EraseCommand Command;
    uint64_t Offset;
    EFI_STATUS Status;
    uint64_t FirstSector; // sectors erased: FirstSector .. FirstSector + Sectors - 1
    uint64_t Sectors;
    uint64_t BusyTypicalUs;
    uint64_t BusyMaximumUs;
};

// Unlike the range erase, a block command does not round its address down: a misaligned one is
// refused with no erase, wear or busy time. The 64 KiB command takes 150000 us, where sixteen
// single sectors would take 720000 us.
TEST(SpiFlash, BlockEraseCommandsEraseTheirAlignedBlockInTheirDatasheetTime)
{
    using host::EraseCommand;
    const BlockEraseCase cases[] = {
        {EraseCommand::Sector4K, 0x3000, EFI_SUCCESS, 3, 1, 45000, 400000},
        {EraseCommand::Block32K, 0x8000, EFI_SUCCESS, 8, 8, 120000, 1600000},
        {EraseCommand::Block64K, 0x0000, EFI_SUCCESS, 0, 16, 150000, 2000000},
        {EraseCommand::Sector4K, 0x3001, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
        {EraseCommand::Block32K, 0x4000, EFI_INVALID_PARAMETER, 0, 0, 0, 0}, // only 4 KiB aligned
        {EraseCommand::Block64K, 0x8000, EFI_INVALID_PARAMETER, 0, 0, 0, 0},
        {EraseCommand::Block64K, 0x10000, EFI_INVALID_PARAMETER, 0, 0, 0, 0}, // past the part
    };
    for (const BlockEraseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << int(c.Command) << " at 0x" << std::hex << c.Offset);
        SpiFlash flash = SmallPart();
        Fill(flash, 0x00);
        ASSERT_EQ(flash.WriteEnable(), EFI_SUCCESS);
        ASSERT_EQ(flash.Erase(c.Command, kBase + c.Offset), c.Status);
        for (uint64_t sector = 0; sector < kSize / SpiFlash::kBlockSize; ++sector) {
            // Half-open range: for Block32K at 0x8000 it holds for sectors 8 to 15.
            const bool erased = sector >= c.FirstSector && sector < c.FirstSector + c.Sectors;
            const auto bytes = flash.Bytes(kBase + sector * SpiFlash::kBlockSize, SpiFlash::kBlockSize);
            EXPECT_TRUE(AllEqual(bytes, erased ? 0xFF : 0x00)) << "sector " << sector;
            EXPECT_EQ(flash.Wear()[sector], erased ? 1u : 0u) << "sector " << sector;
        }
        const host::SpiFlashCounters& counted = flash.Counters();
        // A refused command leaves all operation counters at zero, so one value serves for the
        // total and for the counter of the command used.
        const uint64_t accepted = c.Status == EFI_SUCCESS ? 1 : 0;
        EXPECT_EQ(counted.EraseOps, accepted);
        EXPECT_EQ(counted.SectorEraseOps, c.Command == EraseCommand::Sector4K ? accepted : 0);
        EXPECT_EQ(counted.Block32EraseOps, c.Command == EraseCommand::Block32K ? accepted : 0);
        EXPECT_EQ(counted.Block64EraseOps, c.Command == EraseCommand::Block64K ? accepted : 0);
        // This counter is in 4 KiB sectors for all commands, so one Block64K adds 16 here but 1 to
        // EraseOps.
        EXPECT_EQ(counted.BlocksErased, c.Sectors);
        EXPECT_EQ(counted.BusyTypicalUs, c.BusyTypicalUs);
        EXPECT_EQ(counted.BusyMaximumUs, c.BusyMaximumUs);
    }
}

// No WriteEnable call is made, because a new part starts out write protected.
TEST(SpiFlash, BlockEraseNeedsWriteEnable)
{
    SpiFlash flash = SmallPart();
    Fill(flash, 0x00);
    EXPECT_EQ(flash.Erase(host::EraseCommand::Block64K, kBase), EFI_WRITE_PROTECTED);
    EXPECT_TRUE(AllEqual(flash.Array(), 0x00));
    EXPECT_EQ(flash.Counters().WriteProtectFaults, 1u);
    EXPECT_EQ(flash.Counters().EraseOps, 0u);
}

// One byte programmed over another. After is Before & Programmed, and Faults is 1 when Programmed
// has a bit set that Before lacks.
struct ProgramCase {
    uint8_t Before;
    uint8_t Programmed;
    uint8_t After;
    uint64_t Faults;
};

TEST(SpiFlash, ProgrammingOnlyClearsBits)
{
    const ProgramCase cases[] = {
        {0xFF, 0x5A, 0x5A, 0},
        {0x5A, 0x42, 0x42, 0}, // clearing further bits of a programmed byte is fine
        {0xF0, 0xF0, 0xF0, 0}, // the same value again
        {0xF0, 0x0F, 0x00, 1}, // asks for four 0 -> 1 changes: the zeros stay
        {0x00, 0xFF, 0x00, 1},
    };
    for (const ProgramCase& c : cases) {
        // The braces turn the bytes into ints, which would otherwise be streamed as characters.
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << int{c.Programmed} << " over 0x" << int{c.Before});
        SpiFlash flash = SmallPart();
        flash.WriteDirect(kBase + 0x100, Bytes{c.Before});
        flash.WriteEnable();
        // Asking for a 0 -> 1 change is no error to the part. The call succeeds and the mistake
        // shows only in the counter checked below.
        ASSERT_EQ(flash.Program(kBase + 0x100, Bytes{c.Programmed}), EFI_SUCCESS);
        EXPECT_EQ(flash.Bytes(kBase + 0x100, 1)[0], c.After);
        // Counts bytes, not bits: 0x0F over 0xF0 asks for four raised bits and still adds 1.
        EXPECT_EQ(flash.Counters().RaisedBitBytes, c.Faults);
    }
}

// Walks through protected, enabled and protected again on one part, so the fault counter runs on
// from 2 to 3.
TEST(SpiFlash, EraseAndProgramNeedWriteEnable)
{
    SpiFlash flash = SmallPart();
    Fill(flash, 0x00);
    const Bytes before(flash.Array().begin(), flash.Array().end());

    EXPECT_EQ(flash.Erase(kBase, 1), EFI_WRITE_PROTECTED);
    EXPECT_EQ(flash.Program(kBase, Bytes{0x00}), EFI_WRITE_PROTECTED);
    EXPECT_EQ(flash.Counters().WriteProtectFaults, 2u);
    // A refused command is counted as a protection fault and not as an operation.
    EXPECT_EQ(flash.Counters().Operations(), 0u);

    ASSERT_EQ(flash.WriteEnable(), EFI_SUCCESS);
    EXPECT_TRUE(flash.WriteEnabled());
    // Write enable stays on from one operation to the next: the program after this erase needs no
    // second WriteEnable.
    EXPECT_EQ(flash.Erase(kBase, 1), EFI_SUCCESS);
    EXPECT_EQ(flash.Program(kBase, Bytes{0x12}), EFI_SUCCESS);
    EXPECT_EQ(flash.Bytes(kBase, 2)[0], 0x12);
    EXPECT_EQ(flash.Bytes(kBase, 2)[1], 0xFF);

    ASSERT_EQ(flash.WriteDisable(), EFI_SUCCESS);
    EXPECT_EQ(flash.Erase(kBase, 1), EFI_WRITE_PROTECTED);
    // The byte programmed while writes were enabled is still there, so the refused erase changed
    // nothing.
    EXPECT_EQ(flash.Bytes(kBase, 1)[0], 0x12);
    EXPECT_EQ(flash.Counters().WriteProtectFaults, 3u);
}

TEST(SpiFlash, RangesOutsideThePartAreRejected)
{
    struct Range {
        uint64_t Address;
        uint64_t Size;
    };
    // In the last range the sum wraps around: 0xFFFF0008 plus 2^64 - 5 gives 0xFFFF0003, which
    // lies inside the part. A check that only compared the computed end would let it through.
    const Range outside[] = {
        {kBase - 1, 1},                 // one byte below the part
        {kBase - 1, 2},                 // straddles the start
        {0x100000000ull, 1},            // first byte behind the part
        {0x100000000ull - 4, 5},        // straddles the end
        {kBase, kSize + 1},
        {kBase + 8, ~uint64_t{0} - 4},  // the end overflows
    };
    for (const Range& r : outside) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << r.Address << " + 0x" << r.Size);
        SpiFlash flash = SmallPart();
        // With writes enabled, an error from Program or Erase must come from the range check and
        // not from write protection.
        flash.WriteEnable();
        // Far smaller than some of the sizes passed, so the range has to be rejected before the
        // buffer is touched.
        uint8_t buffer[16] = {};
        EXPECT_EQ(flash.Read(r.Address, buffer, r.Size), EFI_INVALID_PARAMETER);
        EXPECT_EQ(flash.Program(r.Address, buffer, r.Size), EFI_INVALID_PARAMETER);
        EXPECT_EQ(flash.Erase(r.Address, r.Size), EFI_INVALID_PARAMETER);
        EXPECT_TRUE(AllEqual(flash.Array(), 0xFF));
    }
}

TEST(SpiFlash, CountersAndBusyTimeFollowTheDatasheet)
{
    SpiFlash flash = SmallPart();
    flash.WriteEnable();
    // 0x110 bytes from page offset 0xF8 run into three 256-byte pages.
    const Bytes data(0x110, 0x00);
    // The data runs from 0x2F8 to 0x407: 8 bytes end page 0x200, 0x100 fill page 0x300 and 8 begin
    // page 0x400. Busy time is charged per page touched, so those 8-byte ends cost as much as the
    // full page.
    ASSERT_EQ(flash.Program(kBase + 0x2F8, data), EFI_SUCCESS);
    EXPECT_EQ(flash.Counters().ProgramOps, 1u);
    EXPECT_EQ(flash.Counters().PagesProgrammed, 3u);
    EXPECT_EQ(flash.Counters().BytesProgrammed, 0x110u);
    EXPECT_EQ(flash.Counters().BusyTypicalUs, 3u * 400);
    EXPECT_EQ(flash.Counters().BusyMaximumUs, 3u * 3000);

    // An aligned full page is one page.
    ASSERT_EQ(flash.Program(kBase + 0x500, Bytes(0x100, 0x00)), EFI_SUCCESS);
    EXPECT_EQ(flash.Counters().PagesProgrammed, 4u);

    // Two bytes over the boundary at 0x1000 erase sectors 0 and 1.
    ASSERT_EQ(flash.Erase(kBase + 0x0FFF, 2), EFI_SUCCESS);
    EXPECT_EQ(flash.Counters().BlocksErased, 2u);
    // The times add up over both kinds of operation: 1600 us for four pages and 90000 us for two
    // sectors.
    EXPECT_EQ(flash.Counters().BusyTypicalUs, 4u * 400 + 2u * 45000);
    EXPECT_EQ(flash.Counters().BusyMaximumUs, 4u * 3000 + 2u * 400000);

    uint8_t buffer[0x20];
    ASSERT_EQ(flash.Read(kBase, buffer, sizeof buffer), EFI_SUCCESS);
    EXPECT_EQ(flash.Counters().ReadOps, 1u);
    EXPECT_EQ(flash.Counters().BytesRead, sizeof buffer);
    EXPECT_EQ(flash.Counters().RaisedBitBytes, 0u);

    flash.ResetCounters();
    EXPECT_EQ(flash.Counters().BusyTypicalUs, 0u);
    // Sector 0 was erased once above, so this shows that resetting the counters clears the wear
    // too.
    EXPECT_EQ(flash.WearAt(kBase), 0u);
}

// Gives each test its own backing file path and makes sure no file is left over from an earlier
// run or for a later one.
class SpiFlashFile : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The test name in the path keeps tests that run at the same time from sharing a file.
        path_ = std::filesystem::path(testing::TempDir()) / (std::string("spiflash-") + info->name() + ".bin");
        // Removing a file that does not exist is no error, so this also works on the first run,
        // and the missing-file test can count on the path being free.
        std::filesystem::remove(path_);
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::filesystem::path path_;
};

TEST_F(SpiFlashFile, SavedPartLoadsBackByteForByte)
{
    SpiFlash written = SmallPart();
    Bytes pattern(kSize);
    // The multiples of 7 repeat after 256 bytes, so the page number is added. Offset 0 gives 0 and
    // offset 256 gives 1, and a page stored in the wrong place would be noticed.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    written.WriteDirect(kBase, pattern);
    written.SaveFile(path_);
    // The file is the bare array with no header, so its size equals that of the part.
    EXPECT_EQ(std::filesystem::file_size(path_), kSize);

    SpiFlash loaded = SmallPart();
    loaded.LoadFile(path_);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), loaded.Array().begin()));
}

TEST_F(SpiFlashFile, MissingFileGivesAnErasedPartAndCreatesTheFile)
{
    SpiFlash flash = SmallPart();
    // Zeroed first, so that the 0xFF found later must come from LoadFile and not from the fresh
    // part.
    Fill(flash, 0x00);
    flash.LoadFile(path_);
    EXPECT_TRUE(AllEqual(flash.Array(), 0xFF));
    ASSERT_TRUE(std::filesystem::exists(path_));
    EXPECT_EQ(std::filesystem::file_size(path_), kSize);
}

TEST_F(SpiFlashFile, FileOfAnotherSizeIsRefused)
{
    // The stream is a temporary that closes at the end of this statement, so the short file is
    // complete on disk before it is loaded.
    std::ofstream(path_, std::ios::binary) << std::string(kSize - 1, '\xFF');
    SpiFlash flash = SmallPart();
    EXPECT_THROW(flash.LoadFile(path_), std::runtime_error);
}

// Programs are counted from the moment the fault is set. The second fails as a whole, with neither
// of its two bytes landing, and the third works again because the fault fires once.
TEST(SpiFlashFaults, NthProgramFailsAndLeavesTheArray)
{
    SpiFlash flash = SmallPart();
    flash.WriteEnable();
    flash.FailNthProgram(2);
    EXPECT_EQ(flash.Program(kBase, Bytes{0x01}), EFI_SUCCESS);
    EXPECT_EQ(flash.Program(kBase + 1, Bytes{0x02, 0x03}), EFI_DEVICE_ERROR);
    EXPECT_EQ(flash.Program(kBase + 3, Bytes{0x04}), EFI_SUCCESS);
    const Bytes expected = {0x01, 0xFF, 0xFF, 0x04};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.Bytes(kBase, 4).begin()));
    // The failed program counts as an operation, but its two bytes are missing from the byte
    // counter.
    EXPECT_EQ(flash.Counters().ProgramOps, 3u);
    EXPECT_EQ(flash.Counters().BytesProgrammed, 2u);
}

// Erases are counted per sector, so a fault can hit the middle of a range. The sectors before it
// stay erased and those behind it are not attempted.
TEST(SpiFlashFaults, NthEraseFailsThatSectorAndStopsTheRange)
{
    SpiFlash flash = SmallPart();
    Fill(flash, 0x00);
    flash.WriteEnable();
    flash.FailNthErase(2);
    EXPECT_EQ(flash.Erase(kBase, 3 * SpiFlash::kBlockSize), EFI_DEVICE_ERROR);
    EXPECT_TRUE(AllEqual(flash.Bytes(kBase, SpiFlash::kBlockSize), 0xFF));
    EXPECT_TRUE(AllEqual(flash.Bytes(kBase + SpiFlash::kBlockSize, 2 * SpiFlash::kBlockSize), 0x00));
    EXPECT_EQ(flash.Counters().BlocksErased, 1u);
    // An injected failure leaves the sector without wear, unlike a power cut in the middle of an
    // erase.
    EXPECT_EQ(flash.Wear()[1], 0u);
    // One shot: the next erase works.
    EXPECT_EQ(flash.Erase(kBase + SpiFlash::kBlockSize, 1), EFI_SUCCESS);
    EXPECT_TRUE(AllEqual(flash.Bytes(kBase + SpiFlash::kBlockSize, SpiFlash::kBlockSize), 0xFF));
}

TEST(SpiFlashFaults, StuckBitsStayOneAndStuckRangesIgnorePrograms)
{
    SpiFlash flash = SmallPart();
    flash.WriteEnable();
    // Bit 3 stuck at one turns a programmed 0x00 into 0x08.
    flash.StickBit(kBase + 0x10, 3);
    flash.StickRange(kBase + 0x20, 4);

    EXPECT_EQ(flash.Program(kBase + 0x10, Bytes{0x00}), EFI_SUCCESS); // the part does not tell
    EXPECT_EQ(flash.Bytes(kBase + 0x10, 1)[0], 0x08);
    // Six bytes from 0x1F to 0x24 overlap the stuck range 0x20 to 0x23 with one byte to spare on
    // each side, which shows that the range has exact ends.
    EXPECT_EQ(flash.Program(kBase + 0x1F, Bytes(6, 0x00)), EFI_SUCCESS);
    const Bytes expected = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.Bytes(kBase + 0x1F, 6).begin()));

    // Erasing sets the stuck bit as usual; it still cannot be cleared.
    ASSERT_EQ(flash.Erase(kBase, 1), EFI_SUCCESS);
    EXPECT_EQ(flash.Program(kBase + 0x10, Bytes{0x00}), EFI_SUCCESS);
    EXPECT_EQ(flash.Bytes(kBase + 0x10, 1)[0], 0x08);

    flash.ClearStuckBits();
    // No erase is needed in between: the bit is still one and now drops like any other.
    EXPECT_EQ(flash.Program(kBase + 0x10, Bytes{0x00}), EFI_SUCCESS);
    EXPECT_EQ(flash.Bytes(kBase + 0x10, 1)[0], 0x00);
}

} // namespace
