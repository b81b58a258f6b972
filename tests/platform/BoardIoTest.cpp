// The board I/O helpers as bus traces: Super I/O configuration sequences,
// ECAM addresses and the PM-timer wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/platform/IoBus.h"
#include "host/platform/PmTimer.h"
#include "platform/BoardIo.h"
#include "platform/SuperIo.h"

namespace {

using host::IoBus;
using host::IoDevice;
using host::IoKind;
using host::IoSpace;
using host::PmTimer;

// A Super I/O chip at 0x2E/0x2F: two 0x87 writes to the index port enter
// configuration mode, 0xAA leaves it; index 0x07 selects the logical device.
// Outside configuration mode the data port floats.
class FakeSuperIo : public IoDevice {
public:
    // The index port always reads 0xFF, in either mode. A register that was never set reads as 0,
    // because the map creates it on first use.
    std::uint32_t Read(IoSpace, std::uint64_t address, unsigned) override
    {
        if (address != SIO_DATA_PORT || !configMode_) {
            return 0xFF;
        }
        return index_ == SIO_LDN_SELECT ? ldn_ : registers[{ldn_, index_}];
    }
    void Write(IoSpace, std::uint64_t address, unsigned, std::uint32_t value) override
    {
        if (address == SIO_INDEX_PORT) {
            if (!configMode_) {
                // The keys must follow each other: any other value sets the count back to 0, so
                // 0x87, 0x00, 0x87 does not enter.
                keys_ = value == SIO_ENTER_KEY ? keys_ + 1 : 0;
                configMode_ = keys_ == 2;
            } else if (value == SIO_EXIT_KEY) {
                configMode_ = false;
                // Without this reset the count would go from 2 to 3 on the next key, never equal 2
                // again, and the chip could not be entered a second time.
                keys_ = 0;
            } else {
                index_ = std::uint8_t(value);
            }
        } else if (configMode_) {
            // A data write goes wherever the index points: index 0x07 changes the selected device,
            // any other index a register of that device. Outside configuration mode it is dropped.
            if (index_ == SIO_LDN_SELECT) {
                ldn_ = std::uint8_t(value);
            } else {
                registers[{ldn_, index_}] = std::uint8_t(value);
            }
        }
    }
    bool InConfigMode() const { return configMode_; }

    // Public so that a test can preset the contents and inspect them without bus traffic.
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint8_t> registers; // (ldn, reg)

private:
    bool configMode_ = false;
    int keys_ = 0;
    std::uint8_t index_ = 0;
    std::uint8_t ldn_ = 0;
};

class SuperIo : public ::testing::Test {
protected:
    // The claim covers two ports, index and data. Both members exist by now, and the attachment
    // lasts for one test, as each test gets its own fixture.
    void SetUp() override { bus.Attach(IoSpace::Port, SIO_INDEX_PORT, 2, chip); }
    IoBus bus;
    FakeSuperIo chip;
    const BOARD_IO* io = bus.Protocol();
};

// The key is written twice at the start of each stay. These strings are the trace text of the bus,
// so the spelling must match it exactly.
const std::vector<std::string> Enter = {"out8 0x2E 0x87", "out8 0x2E 0x87"};
const std::string Leave = "out8 0x2E 0xAA";

// Flattens the phases in the order given, so that an expected trace can be written as enter, body,
// leave, and repeated for two stays.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST_F(SuperIo, EachHelperIsOneExactStayInConfigurationMode)
{
    struct Case {
        const char* Name;
        // Called later, from the loop, once the chip has been reset; building the table does not
        // touch the bus.
        std::function<std::uint8_t()> Run;
        std::uint8_t Result;       // returned by the helper (0 for a write)
        std::uint8_t RegisterAfter; // LDN 5, register 0xF0
        std::vector<std::string> Lines;
    };
    // An update clears first and sets second: 0xF3 without 0x0F is 0xF0, and with 0x05 it is 0xF5.
    // With overlapping masks, 0xFF clears everything and 0x81 remains. One stay writes the
    // register index again before the data but keeps the device; two stays must select the device
    // again too, since they leave in between. The call without a mode expects the trace of one
    // stay.
    const std::vector<Case> cases = {
        {"read", [&] { return SioConfigRead(io, 0x05, 0xF0); }, 0xF3, 0xF3,
         Join({Enter, {"out8 0x2E 0x07", "out8 0x2F 0x05", "out8 0x2E 0xF0", "in8 0x2F 0xF3", Leave}})},
        {"write",
         [&] {
             SioConfigWrite(io, 0x05, 0xF0, 0x41);
             return std::uint8_t(0);
         },
         0x00, 0x41, Join({Enter, {"out8 0x2E 0x07", "out8 0x2F 0x05", "out8 0x2E 0xF0", "out8 0x2F 0x41", Leave}})},
        {"update in one stay", [&] { return SioConfigUpdate(io, 0x05, 0xF0, 0x0F, 0x05, SioUpdateOneStay); }, 0xF5,
         0xF5,
         Join({Enter,
               {"out8 0x2E 0x07", "out8 0x2F 0x05", "out8 0x2E 0xF0", "in8 0x2F 0xF3", "out8 0x2E 0xF0",
                "out8 0x2F 0xF5", Leave}})},
        {"update in two stays", [&] { return SioConfigUpdate(io, 0x05, 0xF0, 0x0F, 0x05, SioUpdateTwoStays); }, 0xF5,
         0xF5,
         Join({Enter,
               {"out8 0x2E 0x07", "out8 0x2F 0x05", "out8 0x2E 0xF0", "in8 0x2F 0xF3", Leave},
               Enter,
               {"out8 0x2E 0x07", "out8 0x2F 0x05", "out8 0x2E 0xF0", "out8 0x2F 0xF5", Leave}})},
        // Set wins over clear for bits in both.
        {"update clear and set overlap", [&] { return SioConfigUpdate(io, 0x05, 0xF0, 0xFF, 0x81); }, 0x81, 0x81,
         Join({Enter,
               {"out8 0x2E 0x07", "out8 0x2F 0x05", "out8 0x2E 0xF0", "in8 0x2F 0xF3", "out8 0x2E 0xF0",
                "out8 0x2F 0x81", Leave}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from the same contents. Device 6 has a register with the same number,
        // so a helper that selected the wrong device would change 0x11 or read it.
        chip.registers = {{{0x05, 0xF0}, 0xF3}, {{0x06, 0xF0}, 0x11}};
        bus.Trace().Clear();
        // Has to run before the trace is read. The registers are checked separately, as a correct
        // result does not prove the chip was written.
        EXPECT_EQ(c.Run(), c.Result);
        EXPECT_EQ(bus.Trace().Lines(), c.Lines);
        EXPECT_EQ(chip.registers[std::make_pair(0x05, 0xF0)], c.RegisterAfter);
        EXPECT_EQ(chip.registers[std::make_pair(0x06, 0xF0)], 0x11); // other devices untouched
        // A missing exit key would leave the chip open for whoever uses the ports next.
        EXPECT_FALSE(chip.InConfigMode());
    }
}

// The helpers for use inside a stay the caller opened: each selects its
// device first and leaves configuration mode as it found it; the update
// selects the register once and writes the data port straight after reading it.
TEST_F(SuperIo, DeviceHelpersSelectTheirDeviceInsideTheCallersStay)
{
    struct Case {
        const char* Name;
        std::function<std::uint8_t()> Run;
        std::uint8_t Result;
        std::uint8_t RegisterAfter; // LDN 5, register 0xF0
        std::vector<std::string> Lines;
    };
    const std::vector<Case> cases = {
        {"read", [&] { return SioDeviceRead(io, 0x05, 0xF0); }, 0xF3, 0xF3,
         {"out8 0x2E 0x07", "out8 0x2F 0x05", "out8 0x2E 0xF0", "in8 0x2F 0xF3"}},
        {"write",
         [&] {
             SioDeviceWrite(io, 0x05, 0xF0, 0x41);
             return std::uint8_t(0);
         },
         0x00, 0x41, {"out8 0x2E 0x07", "out8 0x2F 0x05", "out8 0x2E 0xF0", "out8 0x2F 0x41"}},
        {"update", [&] { return SioDeviceUpdate(io, 0x05, 0xF0, 0x0F, 0x05); }, 0xF5, 0xF5,
         {"out8 0x2E 0x07", "out8 0x2F 0x05", "out8 0x2E 0xF0", "in8 0x2F 0xF3", "out8 0x2F 0xF5"}},
        {"set bits",
         [&] {
             SioDeviceSetBits(io, 0x05, 0xF0, 0x0C);
             return std::uint8_t(0);
         },
         0x00, 0xFF, {"out8 0x2E 0x07", "out8 0x2F 0x05", "out8 0x2E 0xF0", "in8 0x2F 0xF3", "out8 0x2F 0xFF"}},
        {"clear bits",
         [&] {
             SioDeviceClearBits(io, 0x05, 0xF0, 0x81);
             return std::uint8_t(0);
         },
         0x00, 0x72, {"out8 0x2E 0x07", "out8 0x2F 0x05", "out8 0x2E 0xF0", "in8 0x2F 0xF3", "out8 0x2F 0x72"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        chip.registers = {{{0x05, 0xF0}, 0xF3}, {{0x06, 0xF0}, 0x11}};
        SioEnterConfig(io);
        SioSelectDevice(io, 0x06);
        bus.Trace().Clear();
        EXPECT_EQ(c.Run(), c.Result);
        EXPECT_EQ(bus.Trace().Lines(), c.Lines);
        EXPECT_EQ(chip.registers[std::make_pair(0x05, 0xF0)], c.RegisterAfter);
        EXPECT_EQ(chip.registers[std::make_pair(0x06, 0xF0)], 0x11);
        EXPECT_TRUE(chip.InConfigMode());
        SioExitConfig(io);
    }
}

TEST(BoardIo, EcamAddressPlacesBusDeviceFunctionAndOffset)
{
    // The bus is shifted by 20 bits, the device by 15 and the function by 12, on top of
    // 0xC0000000. For device 0x1C, function 3, offset 0x60 that is 0xE0000 + 0x3000 + 0x60, giving
    // 0xC00E3060. The last row has every field at its maximum and fills the window to its final
    // byte.
    const struct {
        UINTN Bus, Device, Function, Offset, Address;
    } cases[] = {
        {0, 0, 0, 0, 0xC0000000},      {0, 0x14, 0, 0x74, 0xC00A0074}, {0, 0x1C, 3, 0x60, 0xC00E3060},
        {1, 0, 0, 0, 0xC0100000},      {0, 0, 1, 0, 0xC0001000},       {0, 1, 0, 0, 0xC0008000},
        {0xFF, 0x1F, 7, 0xFFF, 0xCFFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EcamAddress(c.Bus, c.Device, c.Function, c.Offset), c.Address)
            << c.Bus << ":" << c.Device << "." << c.Function << "+" << c.Offset;
    }
}

TEST(BoardIo, PmTimerWaitReadsUntilTheTicksHavePassed)
{
    // Reads per chunk: the first sets the target, then the counter is read
    // until it is past target (chunk / step + 1 reads), pausing between them.
    const struct {
        const char* Name;
        UINT64 Ticks;
        std::uint32_t Step; // timer ticks per read
        std::uint32_t Start;
        std::size_t Reads;
        std::size_t Pauses;
    } cases[] = {
        {"no ticks", 0, 100, 0, 2, 0},
        {"start-up wait", 363, 100, 0, 5, 3},
        // The slowest timer the read cap allows still waits the whole time.
        {"one tick per read", 363, 1, 0, 365, 363},
        {"10 ms", 35795, 1000, 0x123456, 37, 35},
        {"counter wraps", 0x200, 0x40, 0xFFFF00, 10, 8},
        {"chunk of 5, then one of 2^22", (UINT64(1) << 22) + 5, 1u << 20, 0, 2 + 6, 0 + 4},
        {"chunk of 0, then two of 2^22", UINT64(1) << 23, 1u << 20, 0, 2 + 6 + 6, 0 + 4 + 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IoBus bus;
        PmTimer timer(c.Step, c.Start);
        timer.AttachTo(bus);
        EXPECT_EQ(PmTimerWait(bus.Protocol(), c.Ticks), EFI_SUCCESS);

        EXPECT_EQ(bus.Trace().Size(), c.Reads);
        EXPECT_EQ(bus.PauseCount(), c.Pauses);
        EXPECT_GT(UINT64(c.Reads - 1) * c.Step, c.Ticks);
        for (const auto& access : bus.Trace().Entries()) {
            EXPECT_EQ(access.Kind, IoKind::Read);
            EXPECT_EQ(access.Space, IoSpace::Port);
            EXPECT_EQ(access.Width, 32);
            EXPECT_EQ(access.Address, ACPI_PM_TIMER_PORT);
        }
    }
}

TEST(BoardIo, PmTimerWaitEndsOnATimerThatDoesNotRun)
{
    // A counter that reads the same value for ever: each wait ends after as
    // many reads as its first chunk has ticks (plus the target read and the
    // one that finds it still short) with EFI_TIMEOUT; later chunks are not
    // waited for.
    const struct {
        const char* Name;
        UINT64 Ticks;
        std::size_t Reads;
    } cases[] = {
        {"no ticks", 0, 2},
        {"10 ms", 35795, 1 + 35796},
        {"chunk of 5, then one of 2^22", (UINT64(1) << 22) + 5, 1 + 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IoBus bus;
        PmTimer timer(0, 0x123456);
        timer.AttachTo(bus);
        EXPECT_EQ(PmTimerWait(bus.Protocol(), c.Ticks), EFI_TIMEOUT);
        EXPECT_EQ(bus.Trace().Size(), c.Reads);
    }
}

TEST(BoardIo, PmTimerWaitPausesBetweenReadsAndWaitsTheRemainderFirst)
{
    // Pauses made before each timer read: every chunk starts with its target
    // read, then pauses once after each read that is not yet past the target.
    const struct {
        const char* Name;
        UINT64 Ticks;
        std::uint32_t Step;
        std::vector<std::uint64_t> PausesBefore;
    } cases[] = {
        {"one chunk", 363, 100, {0, 0, 1, 2, 3}},
        // The chunk of 5 comes first (two reads, no pause), then the 2^22 one.
        {"remainder, then a full chunk", (UINT64(1) << 22) + 5, 1u << 20, {0, 0, 0, 0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IoBus bus;
        PmTimer timer(c.Step);
        timer.AttachTo(bus);
        EXPECT_EQ(PmTimerWait(bus.Protocol(), c.Ticks), EFI_SUCCESS);
        std::vector<std::uint64_t> pausesBefore;
        for (const auto& access : bus.Trace().Entries()) {
            pausesBefore.push_back(access.PausesBefore);
        }
        EXPECT_EQ(pausesBefore, c.PausesBefore);
    }
}

} // namespace
