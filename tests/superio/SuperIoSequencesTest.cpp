// The Super I/O prologue and epilogue of the write path as exact bus traces
// on the board's chip model, and the register state they leave behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/board/IoDelayPort.h"
#include "host/board/SuperIo.h"
#include "host/platform/IoBus.h"
#include "platform/SuperIo.h"
#include "varstore/write/SuperIoSequences.h"

namespace {

using host::IoBus;
using host::IoDelayPort;
using host::SuperIo;
using Lines = std::vector<std::string>;

Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const Lines Enter = {"out8 0x2E 0x87", "out8 0x2E 0x87"};
const Lines Exit = {"out8 0x2E 0xAA"};
// Select device 0x0B and read its device-number register.
const Lines ProbeLocked = {"out8 0x2E 0x07", "out8 0x2F 0x0B", "out8 0x2E 0x07", "in8 0x2F 0xFF"};
const Lines ProbeUnlocked = {"out8 0x2E 0x07", "out8 0x2F 0x0B", "out8 0x2E 0x07", "in8 0x2F 0x0B"};

// From the initial registers set in the fixture.
const Lines PrologueBody = {
    // device 0x0B register 0xE6: set bit 6 (0x81 -> 0xC1)
    "out8 0x2E 0x07", "out8 0x2F 0x0B", "out8 0x2E 0xE6", "in8 0x2F 0x81", "out8 0x2F 0xC1",
    // device 0x0D register 0xF0: set bit 7 (0x15 -> 0x95)
    "out8 0x2E 0x07", "out8 0x2F 0x0D", "out8 0x2E 0xF0", "in8 0x2F 0x15", "out8 0x2F 0x95",
    // device 0x08 register 0x30: set bit 0 (0xA4 -> 0xA5)
    "out8 0x2E 0x07", "out8 0x2F 0x08", "out8 0x2E 0x30", "in8 0x2F 0xA4", "out8 0x2F 0xA5",
    // device 0x08 register 0xF5: clear bit 1 (0xFF -> 0xFD)
    "out8 0x2E 0x07", "out8 0x2F 0x08", "out8 0x2E 0xF5", "in8 0x2F 0xFF", "out8 0x2F 0xFD",
    // device 0x08 register 0xF6: write 0x00
    "out8 0x2E 0x07", "out8 0x2F 0x08", "out8 0x2E 0xF6", "out8 0x2F 0x00",
    // device 0x08 register 0xF7: clear bit 4 (0xFF -> 0xEF)
    "out8 0x2E 0x07", "out8 0x2F 0x08", "out8 0x2E 0xF7", "in8 0x2F 0xFF", "out8 0x2F 0xEF",
    // device 0x08 register 0xF5: clear bit 3 (0xFD -> 0xF5)
    "out8 0x2E 0x07", "out8 0x2F 0x08", "out8 0x2E 0xF5", "in8 0x2F 0xFD", "out8 0x2F 0xF5",
    // device 0x08 register 0xF6: read, then write 0x0F
    "out8 0x2E 0x07", "out8 0x2F 0x08", "out8 0x2E 0xF6", "in8 0x2F 0x00",
    "out8 0x2E 0x07", "out8 0x2F 0x08", "out8 0x2E 0xF6", "out8 0x2F 0x0F",
};

const Lines DelayWrites = {
    "out8 0xED 0x55", "out8 0xED 0xAA", "out8 0xED 0x55", "out8 0xED 0xAA",
    "out8 0xED 0x55", "out8 0xED 0xAA", "out8 0xED 0x55", "out8 0xED 0xAA",
    "out8 0xED 0x55", "out8 0xED 0xAA", "out8 0xED 0x55", "out8 0xED 0xAA",
    "out8 0xED 0x55", "out8 0xED 0xAA", "out8 0xED 0x55", "out8 0xED 0xAA",
    "out8 0xED 0x55", "out8 0xED 0xAA", "out8 0xED 0x55", "out8 0xED 0xAA",
};

const Lines EpilogueBody = {
    // device 0x0B register 0xE6: clear bit 6 (0xC1 -> 0x81)
    "out8 0x2E 0x07", "out8 0x2F 0x0B", "out8 0x2E 0xE6", "in8 0x2F 0xC1", "out8 0x2F 0x81",
    // device 0x08 register 0x30: set bit 0 (0xA4 -> 0xA5)
    "out8 0x2E 0x07", "out8 0x2F 0x08", "out8 0x2E 0x30", "in8 0x2F 0xA4", "out8 0x2F 0xA5",
    // device 0x08 register 0xF6: write 0x00
    "out8 0x2E 0x07", "out8 0x2F 0x08", "out8 0x2E 0xF6", "out8 0x2F 0x00",
    // device 0x08 register 0xF7: clear bit 4 (0xFF -> 0xEF)
    "out8 0x2E 0x07", "out8 0x2F 0x08", "out8 0x2E 0xF7", "in8 0x2F 0xFF", "out8 0x2F 0xEF",
    // device 0x08 register 0x30: clear bit 0 (0xA5 -> 0xA4)
    "out8 0x2E 0x07", "out8 0x2F 0x08", "out8 0x2E 0x30", "in8 0x2F 0xA5", "out8 0x2F 0xA4",
};

// The chip and the delay port on a bus, which the sequences reach as the
// board's I/O ports. Initial register values are chosen so that every set or
// cleared bit changes the value, with the other bits a mix of ones and zeros.
struct Board {
    Board()
    {
        chip.AttachTo(bus);
        delay.AttachTo(bus);

        chip.SetRegister(0x0B, 0xE6, 0x81);
        chip.SetRegister(0x0D, 0xF0, 0x15);
        chip.SetRegister(0x08, 0x30, 0xA4);
        chip.SetRegister(0x08, 0xF5, 0xFF);
        chip.SetRegister(0x08, 0xF6, 0x5A);
        chip.SetRegister(0x08, 0xF7, 0xFF);
        // The same register numbers in devices the sequences leave alone.
        for (std::uint8_t ldn : OtherDevices) {
            for (std::uint8_t reg : Registers) {
                chip.SetRegister(ldn, reg, 0x3C);
            }
        }
    }
    const BOARD_IO* Io() { return bus.Protocol(); }

    // Leaves the chip unlocked, as other code might, and forgets the accesses.
    void UnlockBeforehand()
    {
        SioEnterConfig(bus.Protocol());
        bus.Trace().Clear();
    }

    void ExpectOtherDevicesUntouched() const
    {
        for (std::uint8_t ldn : OtherDevices) {
            for (std::uint8_t reg : Registers) {
                EXPECT_EQ(chip.Register(ldn, reg), 0x3C) << int(ldn) << ":" << int(reg);
            }
        }
        EXPECT_EQ(chip.Register(0x0B, 0xF0), 0x00);
        EXPECT_EQ(chip.Register(0x0D, 0xE6), 0x00);
        EXPECT_EQ(chip.Register(0x08, 0xE6), 0x00);
    }

    static constexpr std::uint8_t OtherDevices[] = {0x07, 0x09, 0x0C};
    static constexpr std::uint8_t Registers[] = {0x30, 0xE6, 0xF0, 0xF5, 0xF6, 0xF7};

    IoBus bus;
    SuperIo chip;
    IoDelayPort delay;
};

struct Case {
    const char* Name;
    bool UnlockedBefore;
    Lines Expected;
};

TEST(SuperIoSequences, PrologueSetsUpDevicesAndLocksOnlyALockedChip)
{
    const Case cases[] = {
        {"locked chip: probe reads 0xFF, lock again", false, Join({ProbeLocked, Enter, PrologueBody, Exit})},
        {"unlocked chip: probe answers, leave it unlocked", true, Join({ProbeUnlocked, Enter, PrologueBody})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Board board;
        if (c.UnlockedBefore) {
            board.UnlockBeforehand();
        }
        SuperIoWritePrologue(board.Io());

        EXPECT_EQ(board.bus.Trace().Lines(), c.Expected);
        EXPECT_EQ(board.chip.InConfigMode(), c.UnlockedBefore);
        EXPECT_EQ(board.chip.Register(0x0B, 0xE6), 0xC1);
        EXPECT_EQ(board.chip.Register(0x0D, 0xF0), 0x95);
        EXPECT_EQ(board.chip.Register(0x08, 0x30), 0xA5);
        EXPECT_EQ(board.chip.Register(0x08, 0xF5), 0xF5);
        EXPECT_EQ(board.chip.Register(0x08, 0xF6), 0x0F);
        EXPECT_EQ(board.chip.Register(0x08, 0xF7), 0xEF);
        EXPECT_EQ(board.chip.CurrentLdn(), 0x08);
        board.ExpectOtherDevicesUntouched();
        EXPECT_EQ(board.delay.WriteCount(), 0u);
    }
}

TEST(SuperIoSequences, EpilogueDelaysThenPutsDevicesBack)
{
    const Case cases[] = {
        {"locked chip: probe reads 0xFF, lock again", false,
         Join({DelayWrites, ProbeLocked, Enter, EpilogueBody, Exit})},
        {"unlocked chip: probe answers, leave it unlocked", true,
         Join({DelayWrites, ProbeUnlocked, Enter, EpilogueBody})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Board board;
        board.chip.SetRegister(0x0B, 0xE6, 0xC1); // as the prologue left it
        if (c.UnlockedBefore) {
            board.UnlockBeforehand();
        }
        SuperIoWriteEpilogue(board.Io());

        EXPECT_EQ(board.bus.Trace().Lines(), c.Expected);
        EXPECT_EQ(board.chip.InConfigMode(), c.UnlockedBefore);
        EXPECT_EQ(board.chip.Register(0x0B, 0xE6), 0x81);
        EXPECT_EQ(board.chip.Register(0x0D, 0xF0), 0x15);
        EXPECT_EQ(board.chip.Register(0x08, 0x30), 0xA4);
        EXPECT_EQ(board.chip.Register(0x08, 0xF5), 0xFF);
        EXPECT_EQ(board.chip.Register(0x08, 0xF6), 0x00);
        EXPECT_EQ(board.chip.Register(0x08, 0xF7), 0xEF);
        board.ExpectOtherDevicesUntouched();
        EXPECT_EQ(board.delay.Writes(), (std::vector<std::uint32_t>{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55,
                                                              0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA,
                                                              0x55, 0xAA}));
    }
}

TEST(SuperIoSequences, PrologueThenEpilogueLeavesChipLockedWithDevicesBack)
{
    Board board;
    SuperIoWritePrologue(board.Io());
    SuperIoWriteEpilogue(board.Io());

    EXPECT_FALSE(board.chip.InConfigMode());
    // Both probes found the chip locked, so each stay ends with the exit key.
    EXPECT_EQ(board.bus.Trace().OnPort(0x2E).Filter([](const host::IoAccess& a) { return a.Value == 0xAA; }).Size(), 2u);
    EXPECT_EQ(board.chip.Register(0x0B, 0xE6), 0x81);
    EXPECT_EQ(board.chip.Register(0x08, 0x30), 0xA4);
    EXPECT_EQ(board.chip.Register(0x0D, 0xF0), 0x95); // the epilogue does not touch it
    EXPECT_EQ(board.chip.Register(0x08, 0xF5), 0xF5);
    EXPECT_EQ(board.chip.Register(0x08, 0xF6), 0x00);
    EXPECT_EQ(board.chip.Register(0x08, 0xF7), 0xEF);
    board.ExpectOtherDevicesUntouched();
}

TEST(SuperIoSequences, WithoutBoardIoNothingIsAccessed)
{
    Board board;
    SuperIoWritePrologue(nullptr);
    SuperIoWriteEpilogue(nullptr);
    EXPECT_EQ(board.bus.Trace().Size(), 0u);
}

} // namespace
