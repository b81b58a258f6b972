// The recording I/O bus: routing to device models, floating reads, trace
// text and filters, the interrupt flag and pauses; and the PM timer model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "host/platform/IoBus.h"
#include "host/platform/PmTimer.h"

namespace {

using host::IoBus;
using host::IoDevice;
using host::IoSpace;
using host::PmTimer;
using ::testing::ElementsAre;

// Answers every read with one value and remembers the writes.
class FixedDevice : public IoDevice {
public:
    // Width is in bits, as in 8 for an 8-bit access. The defaulted comparison covers all three
    // fields, so a matcher can check whole writes at once.
    struct Written {
        std::uint64_t Address;
        unsigned Width;
        std::uint32_t Value;
        bool operator==(const Written&) const = default;
    };

    explicit FixedDevice(std::uint32_t value) : value_(value) {}
    // Ignores space, address and width, so the value can be wider than the access. The caller sees
    // 0x78 when 0x12345678 is read as 8 bits, which shows that the cut is made on the way through
    // the bus.
    std::uint32_t Read(IoSpace, std::uint64_t, unsigned) override { return value_; }
    void Write(IoSpace, std::uint64_t address, unsigned width, std::uint32_t value) override
    {
        writes.push_back({address, width, value});
    }

    // Kept in arrival order, which the tests compare exactly.
    std::vector<Written> writes;

private:
    std::uint32_t value_;
};

TEST(IoBus, RoutesClaimedAccessesAndFloatsTheRest)
{
    IoBus bus;
    FixedDevice cmos(0x5A);
    FixedDevice chipset(0x12345678);
    bus.Attach(IoSpace::Port, 0x70, 2, cmos);
    bus.Attach(IoSpace::Memory, 0xFE001020, 8, chipset);
    const BOARD_IO* io = bus.Protocol();

    io->PortWrite8(io, 0x70, 0x0A);
    EXPECT_EQ(io->PortRead8(io, 0x71), 0x5A);
    EXPECT_EQ(io->PortRead16(io, 0x80), 0xFFFF);
    EXPECT_EQ(io->PortRead32(io, 0x72), 0xFFFFFFFFu);
    EXPECT_EQ(io->MemRead32(io, 0xFE001020), 0x12345678u);
    EXPECT_EQ(io->MemRead8(io, 0xFE001027), 0x78);  // cut to the access width
    EXPECT_EQ(io->MemRead8(io, 0xFE001028), 0xFF); // one past the claim
    io->MemWrite32(io, 0xFE001024, 0xDEADBEEF);
    io->MemWrite16(io, 0xE0000000, 0x1234); // nobody listens
    io->PortWrite16(io, 0x71, 0xBEEF);      // memory claims do not answer ports

    EXPECT_THAT(bus.Trace().Lines(),
                ElementsAre("out8 0x70 0x0A", "in8 0x71 0x5A", "in16 0x80 0xFFFF", "in32 0x72 0xFFFFFFFF",
                            "read32 0xFE001020 0x12345678", "read8 0xFE001027 0x78", "read8 0xFE001028 0xFF",
                            "write32 0xFE001024 0xDEADBEEF", "write16 0xE0000000 0x1234", "out16 0x71 0xBEEF"));
    EXPECT_THAT(cmos.writes, ElementsAre(FixedDevice::Written{0x70, 8, 0x0A}, FixedDevice::Written{0x71, 16, 0xBEEF}));
    EXPECT_THAT(chipset.writes, ElementsAre(FixedDevice::Written{0xFE001024, 32, 0xDEADBEEF}));

    EXPECT_THAT(bus.Trace().OnPort(0x71).Lines(), ElementsAre("in8 0x71 0x5A", "out16 0x71 0xBEEF"));
    EXPECT_THAT(bus.Trace().InRange(IoSpace::Memory, 0xFE001024, 4).Lines(),
                ElementsAre("read8 0xFE001027 0x78", "write32 0xFE001024 0xDEADBEEF"));
    EXPECT_EQ(bus.Trace().OnPort(0x70).Text(), "out8 0x70 0x0A\n");
    bus.Trace().Clear();
    EXPECT_EQ(bus.Trace().Size(), 0u);

    // Counted whether kept or not: 5 port and 5 memory accesses above, then
    // one of each with keeping off, which still reach the devices.
    bus.Trace().SetKeeping(false);
    io->PortWrite8(io, 0x70, 0x0B);
    EXPECT_EQ(io->MemRead32(io, 0xFE001020), 0x12345678u);
    EXPECT_EQ(bus.Trace().Size(), 0u);
    EXPECT_EQ(bus.PortAccessCount(), 6u);
    EXPECT_EQ(bus.MemoryAccessCount(), 6u);
    EXPECT_EQ(cmos.writes.back(), (FixedDevice::Written{0x70, 8, 0x0B}));
}

TEST(IoBus, OverlappingClaimsAreRefused)
{
    IoBus bus;
    FixedDevice a(0);
    FixedDevice b(0);
    // Claims ports 0x60 to 0x64; the refusals below probe both of its edges.
    bus.Attach(IoSpace::Port, 0x60, 5, a);
    // Collides with the last claimed port.
    EXPECT_THROW(bus.Attach(IoSpace::Port, 0x64, 1, b), std::invalid_argument);
    // Covers 0x5F and 0x60, so only its second byte collides.
    EXPECT_THROW(bus.Attach(IoSpace::Port, 0x5F, 2, b), std::invalid_argument);
    // An empty claim is refused even where the ports are free.
    EXPECT_THROW(bus.Attach(IoSpace::Port, 0x70, 0, b), std::invalid_argument);
    bus.Attach(IoSpace::Memory, 0x60, 5, b); // other space
    // Directly after the first claim: adjacent ranges do not overlap.
    bus.Attach(IoSpace::Port, 0x65, 1, b);
    // Detaching names the device, not a range. Port 0x60 can then be claimed by the other device,
    // which would throw if the old claim were still there.
    bus.Detach(a);
    bus.Attach(IoSpace::Port, 0x60, 1, b);
}

TEST(IoBus, InterruptFlagAndPausesAreKeptBesideTheTrace)
{
    IoBus bus;
    const BOARD_IO* io = bus.Protocol();
    EXPECT_TRUE(bus.InterruptsEnabled());
    // Returns the state from before the call: TRUE the first time, FALSE once interrupts are
    // already off.
    EXPECT_EQ(io->SaveAndDisableInterrupts(io), TRUE);
    EXPECT_EQ(io->SaveAndDisableInterrupts(io), FALSE);
    io->PortRead8(io, 0x61);
    io->CpuPause(io);
    io->CpuPause(io);
    io->SetInterruptState(io, TRUE);
    io->PortRead8(io, 0x61);

    EXPECT_EQ(bus.PauseCount(), 2u);
    ASSERT_EQ(bus.Trace().Size(), 2u); // pauses are not bus accesses
    // Each entry holds the flag as it was at the access, so turning interrupts back on later does
    // not alter it.
    EXPECT_FALSE(bus.Trace()[0].InterruptsEnabled);
    EXPECT_EQ(bus.Trace()[0].PausesBefore, 0u);
    EXPECT_TRUE(bus.Trace()[1].InterruptsEnabled);
    // Counts the pauses made on the bus up to that access.
    EXPECT_EQ(bus.Trace()[1].PausesBefore, 2u);
}

TEST(PmTimer, AdvancesPerReadAndWrapsAt24Bits)
{
    IoBus bus;
    // Step first, then start value. A read returns the counter and then advances it: 0xFFFFE0 +
    // 0x20 is 0x1000000, which wraps to 0 in 24 bits.
    PmTimer timer(0x20, 0xFFFFE0);
    timer.AttachTo(bus);
    const BOARD_IO* io = bus.Protocol();
    EXPECT_EQ(io->PortRead32(io, ACPI_PM_TIMER_PORT), 0xFFFFE0u);
    EXPECT_EQ(io->PortRead32(io, ACPI_PM_TIMER_PORT), 0x000000u);
    EXPECT_EQ(io->PortRead32(io, ACPI_PM_TIMER_PORT), 0x000020u);
    io->PortWrite32(io, ACPI_PM_TIMER_PORT, 0x123456); // read-only register
    // Three reads moved the counter on to 0x40; the write neither changed it nor counted as a
    // read, though the trace still shows it.
    EXPECT_EQ(timer.Counter(), 0x000040u);
    EXPECT_EQ(timer.ReadCount(), 3u);
    EXPECT_THAT(bus.Trace().Lines(), ElementsAre("in32 0x1808 0x00FFFFE0", "in32 0x1808 0x00000000",
                                                 "in32 0x1808 0x00000020", "out32 0x1808 0x00123456"));
}

} // namespace
