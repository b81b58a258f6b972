// The PCI power-management walk over configuration-space topologies: what
// it reads, what it writes, and where it stops.
#include <gtest/gtest.h>

#include <set>

#include "host/board/PciConfigSpace.h"
#include "host/board/PciTopology.h"
#include "host/platform/IoBus.h"
#include "sleepprep/PcieWake.h"
#include "tests/sleep/SleepRig.h"

namespace {

using namespace sleeptest;
using host::IoBus;
using host::IoKind;
using host::PciConfigSpace;

// A bus with nothing but configuration space on it, filled from a topology text. Run does one
// walk, and Writes and Probed then look at the trace of that latest run, so call Run first.
struct Walk {
    explicit Walk(const char* topology)
    {
        space.AttachTo(bus);
        host::LoadPciTopology(space, topology);
    }
    // The trace is cleared first, so a second Run on the same object reports only its own
    // accesses. Register changes made by an earlier run stay in the space.
    Lines Run(bool enable, std::uint8_t busNumber = 0)
    {
        bus.Trace().Clear();
        PcieWakeWalk(bus.Protocol(), busNumber, enable);
        return bus.Trace().Lines();
    }
    Lines Writes() const
    {
        return bus.Trace().Filter([](const host::IoAccess& a) { return a.Kind == IoKind::Write; }).Lines();
    }
    // bus:device.function of every function whose ID register was read, in
    // first-read order.
    std::vector<std::string> Probed() const
    {
        std::vector<std::string> seen;
        for (const auto& a : bus.Trace().Entries()) {
            // An ID read is a 32-bit read at offset 0 of a function's 4 KiB window. The bus is in
            // address bits 20 to 27, the device in 15 to 19 and the function in 12 to 14, so
            // 00:05.2 lies at 0x2A000 from the base. A function that is present has its ID read
            // more than once, hence the search before adding.
            if (a.Kind == IoKind::Read && (a.Address & 0xFFF) == 0 && a.Width == 32) {
                host::PciLocation at{std::uint8_t((a.Address >> 20) & 0xFF), std::uint8_t((a.Address >> 15) & 0x1F),
                                     std::uint8_t((a.Address >> 12) & 7)};
                if (std::find(seen.begin(), seen.end(), at.Text()) == seen.end()) {
                    seen.push_back(at.Text());
                }
            }
        }
        return seen;
    }
    // Looks at the modelled register directly, so the check adds nothing to the trace. Here c is
    // the offset of the PM capability, whose control/status word lies 4 bytes further on. The
    // function must exist in the topology, because the result of Find is used unchecked.
    std::uint16_t Pmcsr(std::uint8_t b, std::uint8_t d, std::uint8_t f, std::uint32_t c)
    {
        return space.Find({b, d, f})->Word(c + 4);
    }

    IoBus bus;
    PciConfigSpace space;
};

TEST(PcieWakeWalk, AnEmptyBusReadsEachDeviceOnce)
{
    Walk walk("");
    EXPECT_TRUE(SameTrace(walk.Run(true), AbsentDevices(0, 0, 31)));
}

TEST(PcieWakeWalk, ADeviceWithoutFunction0IsSkipped)
{
    Walk walk("00:03.1 device pm=40 pme-d3cold pme-status\n00:03.2 device pm=40 pme-d3cold\n");
    EXPECT_TRUE(SameTrace(walk.Run(true), AbsentDevices(0, 0, 31)));
    // The pending PME status is untouched: without function 0, the other functions are not looked
    // at.
    EXPECT_EQ(walk.Pmcsr(0, 3, 1, 0x40), 0x8000);
}

TEST(PcieWakeWalk, ASingleFunctionDeviceIsHandledAlone)
{
    // Function 1 answers but function 0's header says single-function.
    Walk walk("00:03.0 device id=1234:0001\n00:03.1 device id=1234:0002 pm=40 pme-d3cold pme-status\n");
    const std::uint64_t f0 = Cfg(0, 3, 0, 0);
    // In the ID the vendor is the low half, so 1234:0001 reads as 0x00011234. Status 0x00 has no
    // capability-list bit, so the capability pointer is not read. The walk then checks the ID and
    // header type and moves on to device 4.
    Lines expected = Join({AbsentDevices(0, 0, 2),
                           {Rd32(f0, 0x00011234), Rd32(f0, 0x00011234), Rd32(f0 + 0x08, 0x02000001), Rd8(f0 + 0x06, 0x00),
                            Rd32(f0, 0x00011234), Rd8(f0 + 0x0E, 0x00)},
                           AbsentDevices(0, 4, 31)});
    EXPECT_TRUE(SameTrace(walk.Run(true), expected));
}

TEST(PcieWakeWalk, MultiFunctionDeviceHandlesItsFunctionsInOrder)
{
    Walk walk("00:05.0 device multi pm=40 pme-d3cold pme-status\n"
              "00:05.2 device pm=48 pme-d3cold pme-status\n"
              "00:05.5 device pm=50 pme-d3cold pme-status\n");
    walk.Run(true);
    const std::uint64_t f0 = Cfg(0, 5, 0, 0), f2 = Cfg(0, 5, 2, 0), f5 = Cfg(0, 5, 5, 0);
    // Each function gets its status cleared before its enable is set. The addresses follow from
    // the capability offset: with pm=48 the status word is at 0x4C, and the enable, bit 8 of that
    // word, is bit 0 of the byte at 0x4D.
    EXPECT_EQ(walk.Writes(), (Lines{Wr16(f0 + 0x44, 0x8000), Wr8(f0 + 0x45, 0x01), Wr16(f2 + 0x4C, 0x8000),
                                    Wr8(f2 + 0x4D, 0x01), Wr16(f5 + 0x54, 0x8000), Wr8(f5 + 0x55, 0x01)}));
    // After f0: functions 1 and 2 probed; after f2: 3, 4, 5; after f5: 6, 7.
    EXPECT_EQ(walk.Probed(), (std::vector<std::string>{"00:00.0", "00:01.0", "00:02.0", "00:03.0", "00:04.0", "00:05.0",
                                                       "00:05.1", "00:05.2", "00:05.3", "00:05.4", "00:05.5", "00:05.6",
                                                       "00:05.7", "00:06.0", "00:07.0", "00:08.0", "00:09.0", "00:0A.0",
                                                       "00:0B.0", "00:0C.0", "00:0D.0", "00:0E.0", "00:0F.0", "00:10.0",
                                                       "00:11.0", "00:12.0", "00:13.0", "00:14.0", "00:15.0", "00:16.0",
                                                       "00:17.0", "00:18.0", "00:19.0", "00:1A.0", "00:1B.0", "00:1C.0",
                                                       "00:1D.0", "00:1E.0", "00:1F.0"}));
    EXPECT_EQ(walk.Pmcsr(0, 5, 5, 0x50), 0x0100);
}

TEST(PcieWakeWalk, BridgesAreDescendedDepthFirstAndLeftAsTheyAre)
{
    Walk walk("00:01.0 bridge secondary=05 pm=40 pme-d3cold pme-status\n"
              "05:00.0 device pm=40 pme-d3cold pme-status\n"
              "00:02.0 device pm=40 pme-d3cold pme-status\n");
    walk.Run(true);
    // Bus 5 is finished before the walk returns to device 2 on bus 0, so its writes come first.
    EXPECT_EQ(walk.Writes(), (Lines{Wr16(Cfg(5, 0, 0, 0x44), 0x8000), Wr8(Cfg(5, 0, 0, 0x45), 0x01),
                                    Wr16(Cfg(0, 2, 0, 0x44), 0x8000), Wr8(Cfg(0, 2, 0, 0x45), 0x01)}));
    EXPECT_EQ(walk.Pmcsr(0, 1, 0, 0x40), 0x8000) << "a bridge's own PME registers are not changed";
}

TEST(PcieWakeWalk, BridgesWhoseSecondarySideIsNotWalked)
{
    const struct {
        const char* Name;
        const char* Topology;
        // A bridge is passed over when it is in D3hot and also has bus power control; either one
        // alone does not stop the walk. Secondary bus 0 is not followed either, since that is
        // where the walk began.
        bool Descends;
    } cases[] = {
        {"D3hot with bus power control", "00:01.0 bridge secondary=02 pm=40 d3hot bus-power\n02:00.0 device pm=40 pme-d3cold pme-status\n", false},
        {"D3hot alone still descends", "00:01.0 bridge secondary=02 pm=40 d3hot\n02:00.0 device pm=40 pme-d3cold pme-status\n", true},
        {"bus power control in D0 still descends", "00:01.0 bridge secondary=02 pm=40 bus-power\n02:00.0 device pm=40 pme-d3cold pme-status\n", true},
        {"secondary bus 0", "00:01.0 bridge secondary=00 pm=40\n", false},
        {"secondary bus repeats the bus being walked", "00:01.0 bridge secondary=02\n02:00.0 bridge secondary=00\n02:01.0 bridge secondary=02\n02:02.0 device pm=40 pme-d3cold pme-status\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Walk walk(c.Topology);
        walk.Run(true);
        // One bus takes 1 MiB of configuration space: 32 devices of 8 functions with 4 KiB each.
        std::size_t bus2Reads = walk.bus.Trace().InRange(host::IoSpace::Memory, Cfg(2, 0, 0, 0), 1 << 20).Size();
        EXPECT_EQ(bus2Reads > 0, c.Descends);
        if (c.Descends) {
            // Bus 2 is walked exactly once: 32 device probes plus its functions.
            std::size_t probes = walk.bus.Trace()
                                     .Filter([](const host::IoAccess& a) {
                                         // The mask 0x7FFF covers both the function number and the
                                         // register offset, so only ID reads of function 0 are
                                         // counted.
                                         return a.Address >= Cfg(2, 0, 0, 0) && a.Address < Cfg(3, 0, 0, 0) &&
                                                (a.Address & 0x7FFF) == 0 && a.Width == 32;
                                     })
                                     .Size();
            // A single walk makes 32 probes plus a few repeated ID reads for the devices present.
            // Two walks would make at least 64, so staying below that proves there was only one.
            EXPECT_LT(probes, 64u);
        }
    }
}

TEST(PcieWakeWalk, ALoopOfBridgesEndsWithEachBusWalkedOnce)
{
    // Buses 1 -> 2 -> 3 -> 1, and bus 0 -> 1; each with an endpoint.
    Walk walk("00:01.0 bridge secondary=01\n"
              "01:00.0 bridge secondary=02\n01:01.0 device pm=40 pme-d3cold pme-status\n"
              "02:00.0 bridge secondary=03\n02:01.0 device pm=40 pme-d3cold pme-status\n"
              "03:00.0 bridge secondary=01\n03:01.0 device pm=40 pme-d3cold pme-status\n");
    walk.Run(true);
    // The endpoint writes come out innermost first, because on each bus the bridge is device 0 and
    // is followed before the endpoint at device 1. The bridge on bus 3 points back to bus 1, which
    // is already being walked, so it adds nothing.
    EXPECT_EQ(walk.Writes(), (Lines{Wr16(Cfg(3, 1, 0, 0x44), 0x8000), Wr8(Cfg(3, 1, 0, 0x45), 0x01),
                                    Wr16(Cfg(2, 1, 0, 0x44), 0x8000), Wr8(Cfg(2, 1, 0, 0x45), 0x01),
                                    Wr16(Cfg(1, 1, 0, 0x44), 0x8000), Wr8(Cfg(1, 1, 0, 0x45), 0x01)}));
}

TEST(PcieWakeWalk, PmeStatusAndEnableByCapability)
{
    const struct {
        const char* Name;
        const char* Topology;
        bool Enable;
        Lines Writes;
        // Offset of the capability whose control/status word is compared after the walk. It is 0
        // where the list holds no usable entry, and only the writes are compared then.
        std::uint32_t Capability; // 0: none to look at
        // The status bit is written as 1 to clear it, whether or not it was pending, and the other
        // bits are written back as read. With d3hot the word 0x8003 is written and 0x0003 remains.
        // That row also asks for enable, but gets none because PME from D3cold is not supported.
        std::uint16_t PmcsrAfter;
    } cases[] = {
        {"enable", "00:00.0 device pm=40 pme-d3cold pme-status\n", true,
         {Wr16(Cfg(0, 0, 0, 0x44), 0x8000), Wr8(Cfg(0, 0, 0, 0x45), 0x01)}, 0x40, 0x0100},
        {"disable an enabled PME", "00:00.0 device pm=40 pme-d3cold pme-enable\n", false,
         {Wr16(Cfg(0, 0, 0, 0x44), 0x8100), Wr8(Cfg(0, 0, 0, 0x45), 0x00)}, 0x40, 0x0000},
        {"disable a clear enable: no byte write", "00:00.0 device pm=40 pme-d3cold\n", false,
         {Wr16(Cfg(0, 0, 0, 0x44), 0x8000)}, 0x40, 0x0000},
        {"no PME from D3cold: status cleared, enable as it was", "00:00.0 device pm=40 pme-status pme-enable\n", false,
         {Wr16(Cfg(0, 0, 0, 0x44), 0x8100)}, 0x40, 0x0100},
        {"power state kept when the status is cleared", "00:00.0 device pm=40 d3hot pme-status\n", true,
         {Wr16(Cfg(0, 0, 0, 0x44), 0x8003)}, 0x40, 0x0003},
        {"capability below 0x40 is no capability", "00:00.0 device caps=3c:01\n", true, {}, 0, 0},
        {"found after another capability", "00:00.0 device caps=40:05,60:01 pme-d3cold\n", true,
         {Wr16(Cfg(0, 0, 0, 0x64), 0x8000), Wr8(Cfg(0, 0, 0, 0x65), 0x01)}, 0x60, 0x0100},
        {"status says no capability list", "00:00.0 device pm=40 pme-d3cold no-cap-list\n", true, {}, 0x40, 0x0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Walk walk(c.Topology);
        walk.Run(c.Enable);
        EXPECT_EQ(walk.Writes(), c.Writes);
        if (c.Capability != 0) {
            EXPECT_EQ(walk.Pmcsr(0, 0, 0, c.Capability), c.PmcsrAfter);
        }
    }
}

TEST(FindPmCapability, ReadsTheFunctionsOwnStatusRegister)
{
    // Function 0 has no capability list; function 1 has a PM capability.
    Walk walk("00:06.0 device multi\n00:06.1 device pm=48 pme-d3cold\n");
    UINT8 offset = 0;
    EXPECT_TRUE(FindPmCapability(walk.bus.Protocol(), 0, 6, 1, &offset));
    EXPECT_EQ(offset, 0x48);
    // Three reads are enough: bit 4 of the status says there is a list, offset 0x34 gives its
    // start, and the low byte of the word at 0x48 is ID 0x01, power management. All three go to
    // function 1.
    EXPECT_EQ(walk.bus.Trace().Lines(),
              (Lines{Rd8(Cfg(0, 6, 1, 0x06), 0x10), Rd8(Cfg(0, 6, 1, 0x34), 0x48), Rd16(Cfg(0, 6, 1, 0x48), 0x0001)}));
    EXPECT_FALSE(FindPmCapability(walk.bus.Protocol(), 0, 6, 0, &offset));
    EXPECT_FALSE(FindPmCapability(walk.bus.Protocol(), 0, 7, 0, &offset)) << "absent function reads 0xFF";
}

TEST(FindPmCapability, ALoopingListEndsAfter48Entries)
{
    Walk walk("00:00.0 device caps=40:05,50:10,60:11,loop\n");
    UINT8 offset = 0;
    // None of the three IDs is 0x01 and the last entry links back, so only the entry limit ends
    // the search. The limit fits the space: 192 bytes from 0x40 up hold at most 48 entries of 4
    // bytes.
    EXPECT_FALSE(FindPmCapability(walk.bus.Protocol(), 0, 0, 0, &offset));
    // Status, pointer, then 48 entries.
    EXPECT_EQ(walk.bus.Trace().Size(), 2u + 48u);
}

TEST(FindPmCapability, PointersHaveTheirReservedBitsMasked)
{
    Walk walk("00:00.0 device caps=40:05,50:01\n");
    // The two low bits of a pointer are reserved. The start pointer 0x43 has to be taken as 0x40,
    // and the next pointer at 0x41, set to 0x53, as 0x50; used unmasked, they would miss both
    // entries.
    walk.space.Find({0, 0, 0})->SetByte(0x34, 0x43);
    walk.space.Find({0, 0, 0})->SetByte(0x41, 0x53);
    UINT8 offset = 0;
    EXPECT_TRUE(FindPmCapability(walk.bus.Protocol(), 0, 0, 0, &offset));
    EXPECT_EQ(offset, 0x50);
}

} // namespace
