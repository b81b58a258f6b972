// Power cuts in the simulated SPI part: the interrupted operation is torn,
// the machine is off afterwards, and a reboot finds the array as the cut left
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/flash/SpiFlash.h"

namespace {

using host::PowerCut;
using host::PowerLossPoint;
using host::SpiFlash;
using Bytes = std::vector<uint8_t>;

// A 64 KiB part holds sixteen 4 KiB sectors, which is also the size of the largest block erase, so
// a Block64K command at the base covers the part from end to end.
constexpr uint64_t kSize = 0x10000;
constexpr uint64_t kBase = 0x100000000ull - kSize;
constexpr uint64_t kSector = SpiFlash::kBlockSize;

// An empty range counts as equal, so callers have to pass a length above zero for the answer to
// mean anything.
bool AllEqual(std::span<const uint8_t> bytes, uint8_t value)
{
    return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

// The first program completes and the second is torn, which shows that the cut waits for its turn
// and that the prefix rule holds from no byte landed to all of them.
TEST(SpiFlashPowerLoss, TornProgramKeepsOnlyAPrefix)
{
    struct Case {
        uint64_t BytesDone;
        uint64_t Landed;
    };
    // A BytesDone beyond the operation is cut down to its length: 100 for an 8-byte program lands
    // 8 bytes. Even then the program returns a device error, because power went before it could
    // finish.
    const Case cases[] = {{0, 0}, {3, 3}, {8, 8}, {100, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "BytesDone " << c.BytesDone);
        SpiFlash flash(kSize, kBase);
        flash.WriteEnable();
        // AfterOperations lets that many operations complete first. With 1, the one-byte program
        // below succeeds and the next program is the one that tears.
        flash.SchedulePowerCut({.AfterOperations = 1, .BytesDone = c.BytesDone});
        ASSERT_EQ(flash.Program(kBase, Bytes{0x11}), EFI_SUCCESS);
        EXPECT_FALSE(flash.PowerLost());

        // None of these values is 0xFF, so a byte that landed can be told from one that is still
        // erased.
        const Bytes data = {0, 1, 2, 3, 4, 5, 6, 7};
        EXPECT_EQ(flash.Program(kBase + 0x40, data), EFI_DEVICE_ERROR);
        ASSERT_TRUE(flash.PowerLost());
        // One byte more than was programmed is read back, to show that nothing lands behind the
        // data even when BytesDone is 100.
        const auto after = flash.Bytes(kBase + 0x40, 9);
        for (uint64_t i = 0; i < 9; ++i)
            EXPECT_EQ(after[i], i < c.Landed ? data[i] : 0xFF) << "byte " << i;

        // The optional must hold a value before it is dereferenced, so this check has to stop the
        // test.
        ASSERT_TRUE(flash.LossPoint().has_value());
        const PowerLossPoint& at = *flash.LossPoint();
        EXPECT_EQ(at.Operation, PowerLossPoint::Kind::Program);
        // Operations are numbered from 1, and the completed program counts, so the torn one is
        // number 2.
        EXPECT_EQ(at.OperationNumber, 2u);
        EXPECT_EQ(at.Address, kBase + 0x40);
        EXPECT_EQ(at.Size, 8u);
        // The record holds the clamped count, 8 in the last case and not the 100 that was asked
        // for.
        EXPECT_EQ(at.BytesDone, c.Landed);
    }
}

TEST(SpiFlashPowerLoss, TornProgramMayLeaveSomeBitsOfTheNextByte)
{
    // The byte after the prefix can only lose bits the program was clearing.
    const uint8_t before = 0xF5;
    // Programming 0x30 over 0xF5 ends at 0xF5 & 0x30 = 0x30, so the bits of 0xC5 are being
    // cleared. A torn byte is 0x30 plus some subset of those bits, for example 0x70 when bit 6 has
    // not dropped yet.
    const uint8_t programmed = 0x30;
    int between = 0;
    // One seed may happen to leave the byte untouched or fully programmed, so the limits are
    // checked for each seed and the half-way state over all sixteen together.
    for (uint64_t seed = 1; seed <= 16; ++seed) {
        SpiFlash flash(kSize, kBase);
        flash.WriteDirect(kBase + 2, Bytes{before});
        flash.WriteEnable();
        // Without AfterOperations the very first operation is the torn one. The direct write above
        // does not count as an operation.
        flash.SchedulePowerCut({.BytesDone = 2, .PartialByte = true, .Seed = seed});
        EXPECT_EQ(flash.Program(kBase, Bytes{0x00, 0x00, programmed, 0x00}), EFI_DEVICE_ERROR);
        const auto bytes = flash.Bytes(kBase, 4);
        EXPECT_EQ(bytes[0], 0x00);
        EXPECT_EQ(bytes[1], 0x00);
        const uint8_t partial = bytes[2];
        EXPECT_EQ(partial & ~before, 0) << "a bit was raised, seed " << seed;
        EXPECT_EQ(partial & (before & programmed), before & programmed) << "seed " << seed;
        EXPECT_EQ(bytes[3], 0xFF);
        // Adds one when the byte lies strictly between its old value and the finished 0x30.
        between += partial != before && partial != (before & programmed);
    }
    EXPECT_GT(between, 0) << "no seed tore the byte half way";
}

// A range erase runs as one operation per sector, so a cut can fall between two sectors of a
// single call.
TEST(SpiFlashPowerLoss, TornEraseLeavesTheSectorPartlyErased)
{
    SpiFlash flash(kSize, kBase);
    flash.WriteDirect(kBase, Bytes(3 * kSector, 0x00));
    flash.WriteEnable();
    // The first sector uses up the one operation let through, and the second loses power after 100
    // of its 4096 bytes.
    flash.SchedulePowerCut({.AfterOperations = 1, .BytesDone = 100});
    // A three-sector erase: the first sector completes, the second is torn.
    EXPECT_EQ(flash.Erase(kBase, 3 * kSector), EFI_DEVICE_ERROR);
    EXPECT_TRUE(AllEqual(flash.Bytes(kBase, kSector), 0xFF));
    EXPECT_TRUE(AllEqual(flash.Bytes(kBase + kSector, 100), 0xFF));
    EXPECT_TRUE(AllEqual(flash.Bytes(kBase + kSector + 100, kSector - 100), 0x00));
    EXPECT_TRUE(AllEqual(flash.Bytes(kBase + 2 * kSector, kSector), 0x00));

    const PowerLossPoint& at = *flash.LossPoint();
    EXPECT_EQ(at.Operation, PowerLossPoint::Kind::Erase);
    // The record names the torn sector and its size, not the start and length of the range that
    // was passed in.
    EXPECT_EQ(at.Address, kBase + kSector);
    EXPECT_EQ(at.Size, kSector);
    EXPECT_EQ(at.BytesDone, 100u);
    EXPECT_EQ(flash.Wear()[1], 1u); // the cells went through part of a cycle
    // Wear and the erase counter part ways here: the torn sector has worn, but only the completed
    // one is counted as erased.
    EXPECT_EQ(flash.Counters().BlocksErased, 1u);
}

TEST(SpiFlashPowerLoss, RandomlyTornEraseOnlySetsBits)
{
    SpiFlash flash(kSize, kBase);
    flash.WriteDirect(kBase, Bytes(kSector, 0x5A));
    flash.WriteEnable();
    // RandomErase replaces the clean prefix by a random mix of risen bits, and the fixed seed
    // makes the outcome repeatable.
    flash.SchedulePowerCut({.RandomErase = true, .Seed = 7});
    EXPECT_EQ(flash.Erase(kBase + 5, 1), EFI_DEVICE_ERROR);
    const auto sector = flash.Bytes(kBase, kSector);
    // Erasing only raises bits, so those already set in 0x5A must survive whatever the random
    // pattern is.
    EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return (b & 0x5A) == 0x5A; }));
    // These two checks keep the test from passing on an erase that finished or one that never
    // began.
    EXPECT_FALSE(AllEqual(sector, 0xFF));
    EXPECT_FALSE(AllEqual(sector, 0x5A));
}

TEST(SpiFlashPowerLoss, TornBlockEraseLeavesAPrefixOfTheBlockErased)
{
    SpiFlash flash(kSize, kBase);
    flash.WriteDirect(kBase, Bytes(kSize, 0x00));
    flash.WriteEnable();
    // The block command is a single operation, so BytesDone counts from the start of the block and
    // may reach past several sectors: 0x500A bytes are erased and the other 0x2FF6 of the 0x8000
    // keep their zeros.
    flash.SchedulePowerCut({.BytesDone = 5 * kSector + 10});
    EXPECT_EQ(flash.Erase(host::EraseCommand::Block32K, kBase + 0x8000), EFI_DEVICE_ERROR);
    EXPECT_TRUE(AllEqual(flash.Bytes(kBase, 0x8000), 0x00));
    EXPECT_TRUE(AllEqual(flash.Bytes(kBase + 0x8000, 5 * kSector + 10), 0xFF));
    EXPECT_TRUE(AllEqual(flash.Bytes(kBase + 0x8000 + 5 * kSector + 10, 3 * kSector - 10), 0x00));

    const PowerLossPoint& at = *flash.LossPoint();
    EXPECT_EQ(at.Operation, PowerLossPoint::Kind::Erase);
    EXPECT_EQ(at.Address, kBase + 0x8000);
    EXPECT_EQ(at.Size, 0x8000u);
    EXPECT_EQ(at.BytesDone, 5 * kSector + 10);
    // All eight sectors of the block wear by one cycle, including the last two, which the prefix
    // never reached. Sectors 0 to 7 lie outside the block and do not wear.
    for (uint64_t sector = 0; sector < 16; ++sector) {
        EXPECT_EQ(flash.Wear()[sector], sector >= 8 ? 1u : 0u) << "sector " << sector;
    }
    EXPECT_EQ(flash.Counters().BlocksErased, 0u) << "no sector of a torn command counts as erased";
    EXPECT_EQ(flash.Counters().BusyTypicalUs, 0u);
}

// A cut inside a block erase leaves each sector of the block erased, not yet
// touched or erased part way (bits only ever rise), in any mix.
TEST(SpiFlashPowerLoss, RandomlyTornBlockEraseMixesItsSectors)
{
    // The flags gather over 64 sectors, sixteen for each of four seeds, since a single run need
    // not show all three outcomes.
    bool sawErased = false, sawUntouched = false, sawUneven = false;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        SpiFlash flash(kSize, kBase);
        flash.WriteDirect(kBase, Bytes(kSize, 0x5A));
        flash.WriteEnable();
        flash.SchedulePowerCut({.RandomErase = true, .Seed = seed});
        ASSERT_EQ(flash.Erase(host::EraseCommand::Block64K, kBase), EFI_DEVICE_ERROR);
        for (uint64_t sector = 0; sector < 16; ++sector) {
            const auto bytes = flash.Bytes(kBase + sector * kSector, kSector);
            ASSERT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return (b & 0x5A) == 0x5A; }));
            sawErased |= AllEqual(bytes, 0xFF);
            sawUntouched |= AllEqual(bytes, 0x5A);
            // Neither all 0xFF nor all 0x5A: the sector was caught part way.
            sawUneven |= !AllEqual(bytes, 0xFF) && !AllEqual(bytes, 0x5A);
            EXPECT_EQ(flash.Wear()[sector], 1u);
        }
        EXPECT_EQ(flash.LossPoint()->Size, 0x10000u);
    }
    EXPECT_TRUE(sawErased && sawUntouched && sawUneven);
}

TEST(SpiFlashPowerLoss, NothingWorksAfterTheCutUntilPowerComesBack)
{
    SpiFlash flash(kSize, kBase);
    flash.WriteEnable();
    flash.SchedulePowerCut({.BytesDone = 1});
    EXPECT_EQ(flash.Program(kBase, Bytes{0x00, 0x00}), EFI_DEVICE_ERROR);
    // Array and counters are copied, so that the later comparison is against the state at the cut
    // and not against the live part.
    const Bytes left(flash.Array().begin(), flash.Array().end());
    const host::SpiFlashCounters counted = flash.Counters();

    uint8_t buffer[4] = {};
    EXPECT_EQ(flash.Read(kBase, buffer, sizeof buffer), EFI_DEVICE_ERROR);
    EXPECT_EQ(flash.WriteEnable(), EFI_DEVICE_ERROR);
    // The address is in range and its cells are erased, so the error can only come from the
    // missing power.
    EXPECT_EQ(flash.Program(kBase + 8, Bytes{0x00}), EFI_DEVICE_ERROR);
    EXPECT_EQ(flash.Erase(kBase, 1), EFI_DEVICE_ERROR);
    EXPECT_TRUE(std::equal(left.begin(), left.end(), flash.Array().begin()));
    EXPECT_EQ(flash.Counters().ProgramOps, counted.ProgramOps);
    EXPECT_EQ(flash.Counters().EraseOps, counted.EraseOps);
    EXPECT_EQ(flash.Counters().ReadOps, counted.ReadOps);

    // Reboot: the array as the cut left it, write enable off, the cut recorded.
    flash.PowerOn();
    // PowerOn brings the part back but does not turn write enable on, so whoever reboots has to
    // enable writes again before programming.
    EXPECT_FALSE(flash.PowerLost());
    EXPECT_FALSE(flash.WriteEnabled());
    ASSERT_EQ(flash.Read(kBase, buffer, 2), EFI_SUCCESS);
    EXPECT_EQ(buffer[0], 0x00);
    // With BytesDone at 1 the second byte never landed and still reads erased.
    EXPECT_EQ(buffer[1], 0xFF);
    EXPECT_TRUE(flash.LossPoint().has_value());
    flash.WriteEnable();
    // The schedule was used up by the first cut, so a program after the reboot completes, here
    // filling in the byte that was lost.
    EXPECT_EQ(flash.Program(kBase + 1, Bytes{0x00}), EFI_SUCCESS);
}

} // namespace
