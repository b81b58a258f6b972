// The Super I/O chip model and the I/O delay port, driven through the bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "host/board/IoDelayPort.h"
#include "host/board/SuperIo.h"
#include "host/platform/IoBus.h"

namespace {

using host::IoBus;
using host::IoDelayPort;
using host::IoSpace;
using host::SuperIo;

// Drives the chip model through byte-wide port calls on a bus, so the tests see what a driver
// would see: a write to 0x2E picks an index or feeds the lock keys, and 0x2F carries the data of
// the picked register. The helpers build on Out and In and do not unlock by themselves, so a test
// calls Unlock before it expects Select, WriteReg or ReadReg to have an effect. Chip state is also
// read directly, without bus traffic, to check what the port accesses did.
class SuperIoModel : public ::testing::Test {
protected:
    void SetUp() override { chip.AttachTo(bus); }

    void Out(std::uint16_t port, std::uint8_t value) { io->PortWrite8(io, port, value); }
    std::uint8_t In(std::uint16_t port) { return io->PortRead8(io, port); }
    // Expects a locked chip: if it is already unlocked, the same writes merely select index 0x87.
    void Unlock()
    {
        Out(0x2E, 0x87);
        Out(0x2E, 0x87);
    }
    // Leaves the index at 0x07, so the register to access must be selected afterwards.
    void Select(std::uint8_t ldn)
    {
        Out(0x2E, 0x07);
        Out(0x2F, ldn);
    }
    void WriteReg(std::uint8_t reg, std::uint8_t value)
    {
        Out(0x2E, reg);
        Out(0x2F, value);
    }
    std::uint8_t ReadReg(std::uint8_t reg)
    {
        Out(0x2E, reg);
        return In(0x2F);
    }

    // bus must stay declared before io, whose initializer calls bus.Protocol(); members are
    // constructed in declaration order.
    IoBus bus;
    SuperIo chip;
    const BOARD_IO* io = bus.Protocol();
};

TEST(SuperIoModelKeys, OnlyTwoConsecutiveKeysUnlockAndExitKeyLocks)
{
    struct Case {
        const char* Name;
        std::vector<std::pair<std::uint16_t, std::uint8_t>> Writes; // (port, value)
        bool Unlocked;
    };
    // Only writes to 0x2E count towards the key pair. 0x87, 0x07, 0x87 there stays locked because
    // 0x07 breaks the run, while 0x55 on 0x2F between the keys does not. In the last case 0xAA
    // breaks the run too, so the final 0x87 is again just a first key.
    const std::vector<Case> cases = {
        {"nothing written", {}, false},
        {"one key", {{0x2E, 0x87}}, false},
        {"two keys", {{0x2E, 0x87}, {0x2E, 0x87}}, true},
        {"other index write between the keys", {{0x2E, 0x87}, {0x2E, 0x07}, {0x2E, 0x87}}, false},
        {"data-port write between the keys", {{0x2E, 0x87}, {0x2F, 0x55}, {0x2E, 0x87}}, true},
        {"keys on the data port", {{0x2F, 0x87}, {0x2F, 0x87}}, false},
        {"third key selects index 0x87", {{0x2E, 0x87}, {0x2E, 0x87}, {0x2E, 0x87}}, true},
        {"exit key", {{0x2E, 0x87}, {0x2E, 0x87}, {0x2E, 0xAA}}, false},
        {"exit key on the data port is a register write", {{0x2E, 0x87}, {0x2E, 0x87}, {0x2F, 0xAA}}, true},
        {"unlocked again after exit", {{0x2E, 0x87}, {0x2E, 0x87}, {0x2E, 0xAA}, {0x2E, 0x87}, {0x2E, 0x87}}, true},
        {"exit key while locked", {{0x2E, 0x87}, {0x2E, 0xAA}, {0x2E, 0x87}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The lock state and a half-entered key pair persist in the chip, so each case needs a new
        // one.
        IoBus bus;
        SuperIo chip;
        chip.AttachTo(bus);
        for (auto [port, value] : c.Writes) {
            bus.Protocol()->PortWrite8(bus.Protocol(), port, value);
        }
        EXPECT_EQ(chip.InConfigMode(), c.Unlocked);
    }
}

TEST_F(SuperIoModel, DeviceNumberSelectsBankOfDeviceRegistersAndGlobalsAreShared)
{
    // SetRegister works while the chip is still locked and takes the device number explicitly, so
    // no selection is needed.
    chip.SetRegister(0x08, 0xF6, 0x5A); // initial values set by the board
    chip.SetRegister(0x00, 0x20, 0xD4); // a global register, e.g. the chip ID

    Unlock();
    Select(0x08);
    EXPECT_EQ(ReadReg(0xF6), 0x5A);
    EXPECT_EQ(ReadReg(0x20), 0xD4);
    WriteReg(0x30, 0x01);
    WriteReg(0x26, 0x40); // global, written with device 8 selected

    Select(0x0B);
    EXPECT_EQ(chip.CurrentLdn(), 0x0B);
    EXPECT_EQ(ReadReg(0x07), 0x0B);
    EXPECT_EQ(ReadReg(0x30), 0x00); // device 0x0B has its own 0x30
    EXPECT_EQ(ReadReg(0xF6), 0x00);
    EXPECT_EQ(ReadReg(0x26), 0x40); // same global register
    EXPECT_EQ(ReadReg(0x20), 0xD4);
    WriteReg(0x30, 0x03);
    // WriteReg left 0x30 selected; writing data does not move the index.
    EXPECT_EQ(In(0x2E), 0x30); // the index port reads back the selected index

    EXPECT_EQ(chip.Register(0x08, 0x30), 0x01);
    EXPECT_EQ(chip.Register(0x0B, 0x30), 0x03);
    EXPECT_EQ(chip.Register(0x08, 0xF6), 0x5A);
    EXPECT_EQ(chip.Register(0x08, 0x26), 0x40);
    EXPECT_EQ(chip.Register(0xFF, 0x26), 0x40); // globals ignore the device number
    EXPECT_EQ(chip.Register(0x00, 0x07), 0x0B);
    EXPECT_EQ(chip.AccessCount(), bus.Trace().Size());
    EXPECT_EQ(chip.LockedAccessCount(), 2u); // the two keys
}

TEST_F(SuperIoModel, AccessesWhileLockedReadIdleBusAndChangeNothing)
{
    // Register 0x07 is global and holds the current device number, so this makes device 0x08
    // current whatever the first argument is.
    chip.SetRegister(0x00, 0x07, 0x08);
    chip.SetRegister(0x08, 0xF6, 0x5A);
    // Once before ever unlocking, once after an unlock/lock round.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // If these writes got through, they would select device 0x0B and clear its register 0xF6.
        Out(0x2E, 0x07);
        Out(0x2F, 0x0B);
        Out(0x2E, 0xF6);
        Out(0x2F, 0x00);
        EXPECT_EQ(In(0x2F), 0xFF);
        EXPECT_EQ(In(0x2E), 0xFF);
        EXPECT_FALSE(chip.InConfigMode());
        EXPECT_EQ(chip.CurrentLdn(), 0x08);
        EXPECT_EQ(chip.Register(0x08, 0xF6), 0x5A);
        EXPECT_EQ(chip.Register(0x0B, 0xF6), 0x00);
        Unlock();
        Out(0x2E, 0xAA);
    }
    // Each round makes four writes, two reads and two key writes while locked, 16 over both
    // rounds. The exit key arrives unlocked, so it counts only in the total of 18.
    EXPECT_EQ(chip.LockedAccessCount(), 2u * (6 + 2));
    EXPECT_EQ(chip.AccessCount(), 2u * (6 + 2 + 1));
}

TEST_F(SuperIoModel, WideAccessesAreByteAccessesAtConsecutivePorts)
{
    Unlock();
    // The low byte goes to the lower port: 0x07 to 0x2E, then 0x0B to 0x2F.
    io->PortWrite16(io, 0x2E, 0x0B07); // index 0x07, then device 0x0B
    EXPECT_EQ(chip.CurrentLdn(), 0x0B);
    io->PortWrite16(io, 0x2E, 0x5AF6); // register 0xF6 = 0x5A
    EXPECT_EQ(chip.Register(0x0B, 0xF6), 0x5A);
    EXPECT_EQ(io->PortRead16(io, 0x2E), 0x5AF6);
    EXPECT_EQ(io->PortRead16(io, 0x2F), 0xFF5A); // nothing answers at 0x30
}

TEST(IoDelayPortModel, RecordsWritesAndReadsIdleBus)
{
    IoBus bus;
    IoDelayPort port;
    port.AttachTo(bus);
    const BOARD_IO* io = bus.Protocol();
    io->PortWrite8(io, 0xED, 0x55);
    io->PortWrite8(io, 0xED, 0xAA);
    io->PortWrite8(io, 0xEC, 0x11); // neighbour port: not ours
    EXPECT_EQ(io->PortRead8(io, 0xED), 0xFF);
    EXPECT_EQ(io->PortRead16(io, 0xED), 0xFFFF);

    EXPECT_EQ(port.Writes(), (std::vector<std::uint32_t>{0x55, 0xAA}));
    EXPECT_EQ(port.WriteCount(), 2u);
    // The 16-bit read at 0xED counts once for this port, not twice.
    EXPECT_EQ(port.ReadCount(), 2u);
    port.Clear();
    EXPECT_EQ(port.WriteCount(), 0u);
}

} // namespace
