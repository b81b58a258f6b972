// Fuzzes the PCI power-management walk and the capability search over
// arbitrary configuration spaces: bridges whose secondary buses loop or
// repeat, capability lists that loop, pointers into the header or past the
// standard space, functions without function 0, multi-function flags on
// anything.
//
// Input layout:
//   byte 0     bit 0: the walk enables PME (else disables)
//   then up to 64 functions, each
//     byte     bus
//     byte     device (bits 7:3) and function (bits 2:0)
//     byte     n: how many of the function's first 256 bytes follow
//     n bytes  configuration bytes from offset 0 (the rest stay 0)
//
// Every function is fully writable, so writes the walk makes are read back.
// The walk must end, touch nothing but configuration space, never cross a
// function's 4 KiB, and stay within a bound: each bus is walked at most once,
// and a function costs at most its probes, its bridge or PME handling and
// two capability searches of at most 48 entries.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "host/board/PciConfigSpace.h"
#include "host/platform/IoBus.h"
#include "sleepprep/PcieWake.h"

namespace {

constexpr std::size_t MaxFunctions = 64;
// Reads and writes one function can cost: ID probes, class and header, two
// capability searches (status, pointer, 48 entries each), the PME accesses.
constexpr std::size_t PerFunction = 8 + 2 * (2 + PCI_MAX_CAPABILITIES) + 8;
constexpr std::size_t PerBus = 32 * (2 + 8 * (PerFunction + 2));

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    bool enable = (data[0] & 1) != 0;
    host::IoBus bus;
    host::PciConfigSpace space;
    space.AttachTo(bus);

    std::size_t at = 1;
    std::size_t functions = 0;
    while (at + 3 <= size && functions < MaxFunctions) {
        host::PciLocation where{data[at], std::uint8_t(data[at + 1] >> 3), std::uint8_t(data[at + 1] & 7)};
        std::size_t n = data[at + 2];
        at += 3;
        auto function = std::make_unique<host::PciFunction>();
        for (std::uint32_t offset = 0; offset < host::PciFunction::Size; offset += 4) {
            function->SetWritable(offset, 32, 0xFFFFFFFF);
        }
        for (std::size_t i = 0; i < n && at < size; ++i, ++at) {
            function->SetByte(std::uint32_t(i), data[at]);
        }
        space.Add(where, std::move(function));
        ++functions;
    }

    PcieWakeWalk(bus.Protocol(), 0, enable);
    for (const auto& [where, function] : space.Functions()) {
        UINT8 offset = 0;
        if (FindPmCapability(bus.Protocol(), where.Bus, where.Device, where.Function, &offset)) {
            FUZZ_CHECK(offset >= 0x40);
        }
    }

    // Buses the walk can reach: bus 0 and one per bridge-like function.
    std::size_t bound = (functions + 1) * PerBus + functions * (2 + 2 * PCI_MAX_CAPABILITIES);
    FUZZ_CHECK(bus.Trace().Size() <= bound);
    FUZZ_CHECK(space.StrayAccesses() == 0);
    for (const auto& access : bus.Trace().Entries()) {
        FUZZ_CHECK(access.Space == host::IoSpace::Memory);
        FUZZ_CHECK(access.Address >= host::PciConfigSpace::Base &&
                   access.Address - host::PciConfigSpace::Base < host::PciConfigSpace::WindowSize);
        FUZZ_CHECK((access.Address & 0xFFF) + access.Width / 8 <= 0x1000);
    }
    return 0;
}
