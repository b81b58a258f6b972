/*
 * Turns the recorded bus accesses of a sleep transition into readable steps. DecodeSleepTrace
 * moves one cursor through the trace and tries the longest, most specific patterns first: Super
 * I/O sequences, timer and delay runs, sideband messages, read-write pairs, then groups of PCI
 * reads, with the single access as the last resort. Each match is stored with its starting index
 * and the number of accesses it covers, so a step can be traced back to the raw list. The
 * configuration space is needed only to locate a function's power-management capability, which
 * gives PMCSR changes their names.
 */
#include "tools/varsim/SleepTrace.h"

#include <cstdio>
#include <optional>

namespace varsim {

namespace {

using host::IoAccess;
using host::IoKind;
using host::IoSpace;

std::string Hex(std::uint64_t value, int digits)
{
    char text[32];
    // The digit count is a minimum: a larger value prints in full, and 16 digits with the prefix
    // still fit the buffer.
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// The width is part of the match, so a 16-bit write that happens to cover the same port is not
// taken for a Super I/O access.
bool IsOut8(const IoAccess& a, std::uint64_t port) { return a.Kind == IoKind::Write && a.Space == IoSpace::Port && a.Width == 8 && a.Address == port; }
bool IsIn8(const IoAccess& a, std::uint64_t port) { return a.Kind == IoKind::Read && a.Space == IoSpace::Port && a.Width == 8 && a.Address == port; }

std::optional<std::string> PortName(std::uint64_t port)
{
    // The PM timer at 0x1808 needs no name here because the decoder folds its accesses into runs
    // before it asks for one.
    switch (port) {
    case 0x1800: return "PM1_STS";
    case 0x1802: return "PM1_EN";
    case 0x1804: return "PM1_CNT";
    case 0x1860: return "GPE0_STS";
    case 0x1870: return "GPE0_EN";
    case 0x186C: return "GPE3_STS";
    case 0x187C: return "GPE3_EN";
    case 0x60: return "KBC data";
    case 0x64: return "KBC status";
    default: return std::nullopt;
    }
}

std::uint32_t PmCapability(host::PciConfigSpace& space, host::PciLocation at)
{
    host::PciFunction* f = space.Find(at);
    // A missing function and one without the capability both give 0, which callers read as "no
    // PMCSR to recognize".
    return f != nullptr ? PmCapabilityOffset(*f) : 0;
}

host::PciLocation PciAt(std::uint64_t address)
{
    // Each function owns 4 KB of the window: bus from bit 20, device from bit 15, function from
    // bit 12. An offset of 0xFB0A4 is bus 0, device 0x1F, function 3, with register 0x0A4 left in
    // the low 12 bits.
    std::uint64_t r = address - host::PciConfigSpace::Base;
    return {std::uint8_t(r >> 20), std::uint8_t((r >> 15) & 0x1F), std::uint8_t((r >> 12) & 7)};
}

// The lower bound is tested first, since the unsigned subtraction would wrap for an address below
// Base.
bool InPci(std::uint64_t a) { return a >= host::PciConfigSpace::Base && a - host::PciConfigSpace::Base < host::PciConfigSpace::WindowSize; }
bool InPcr(std::uint64_t a) { return a >= 0xE0000000 && a < 0xF0000000; }

// The register's name: ports and chipset registers by name, configuration
// space as "PCI bb:dd.f +0xOO", private registers as "PCR port:offset".
std::string Name(const IoAccess& a)
{
    // Port numbers and memory addresses are separate spaces, so ports are settled before any
    // address range is compared.
    if (a.Space == IoSpace::Port) {
        auto name = PortName(a.Address);
        return name ? *name : "port " + Hex(a.Address, 2);
    }
    if (a.Address == 0xFE001020) {
        return "CHIPSET_PM0";
    }
    if (a.Address == 0xFE001024) {
        return "CHIPSET_PM1";
    }
    if (InPci(a.Address)) {
        return "PCI " + PciAt(a.Address).Text() + " +" + Hex(a.Address & 0xFFF, 2);
    }
    if (InPcr(a.Address)) {
        std::uint64_t r = a.Address - 0xE0000000;
        // The offset is split around the port number: bits 24 to 27 supply its upper part. Address
        // 0xE2C70304 gives port 0xC7 and offset 0x20304.
        std::uint32_t offset = std::uint32_t(((r >> 24) & 0xF) << 16 | (r & 0xFFFF));
        return "PCR " + Hex((r >> 16) & 0xFF, 2) + ":" + Hex(offset, 3);
    }
    return Hex(a.Address, 8);
}

std::string Change(const std::string& name, std::uint32_t before, std::uint32_t after, int digits)
{
    // Bits that went up and bits that went down are kept apart, so a pure set or a pure clear can
    // be shown as such. From 0x01 to 0x05 only 0x04 is set, which prints as "|= 0x04"; a change in
    // both directions prints just the two values.
    std::uint32_t set = after & ~before, cleared = before & ~after;
    if (set == 0 && cleared == 0) {
        return name + ": " + Hex(before, digits) + " (unchanged)";
    }
    if (cleared == 0) {
        return name + " |= " + Hex(set, digits) + " (" + Hex(before, digits) + " -> " + Hex(after, digits) + ")";
    }
    if (set == 0) {
        return name + " &= ~" + Hex(cleared, digits) + " (" + Hex(before, digits) + " -> " + Hex(after, digits) + ")";
    }
    return name + ": " + Hex(before, digits) + " -> " + Hex(after, digits);
}

// A read-modify-write of a PCI power-management register says what it did.
std::string PciChange(const IoAccess& read, const IoAccess& write, host::PciConfigSpace& space)
{
    host::PciLocation at = PciAt(read.Address);
    std::uint32_t c = PmCapability(space, at);
    std::uint32_t offset = std::uint32_t(read.Address & 0xFFF);
    std::string pci = "PCI " + at.Text();
    // PMCSR lies 4 bytes into the capability. Without a capability c is 0, and the test for it
    // keeps offset 4, the command register, from matching.
    if (c != 0 && offset == c + 4 && read.Width == 16) {
        std::string text = pci + " PMCSR " + Hex(read.Value, 4) + " -> " + Hex(write.Value, 4);
        // PME status is cleared by writing a 1, so the written value alone decides, whatever the
        // read returned.
        if (write.Value & 0x8000) {
            text += ": PME status cleared";
        }
        // PME_EN is an ordinary bit, so it counts as cleared only when it was set before.
        if ((read.Value & 0x0100) && !(write.Value & 0x0100)) {
            text += ": PME_EN cleared";
        }
        return text;
    }
    // A byte access to the upper half of PMCSR: bit 8 of the register, PME_EN, is bit 0 here.
    if (c != 0 && offset == c + 5 && read.Width == 8) {
        bool on = (write.Value & 1) != 0;
        return pci + " PME_EN " + (on ? "set" : "cleared");
    }
    // Four bits make one hex digit, so a width of 8 prints 2 digits and 32 prints 8.
    return Change(Name(read), read.Value, write.Value, read.Width / 4);
}

// A sideband message from its function check to the status read that ends
// it; returns how many accesses it spans, or 0.
std::size_t SidebandMessage(const std::vector<IoAccess>& t, std::size_t i, std::string* text)
{
    constexpr std::uint64_t sbi = 0xC00F9000;
    // The opening access is a 16-bit read of the function's first register, the vendor ID; nothing
    // else starts a message.
    if (!(t[i].Kind == IoKind::Read && t[i].Address == sbi && t[i].Width == 16)) {
        return 0;
    }
    if (t[i].Value == 0xFFFF) {
        *text = "sideband: message function absent (0:1F.1 reads 0xFFFF)";
        return 1;
    }
    std::uint32_t address = 0, extended = 0, data = 0, opcode = 0;
    bool started = false;
    // The search is bounded, so a message that never completes gives 0 and its accesses are then
    // decoded by the general rules.
    for (std::size_t j = i + 1; j < t.size() && j < i + 200; ++j) {
        const IoAccess& a = t[j];
        if (a.Space == IoSpace::Port && a.Address == 0x1808) {
            continue; // the wait's timer reads
        }
        if (a.Space != IoSpace::Memory || a.Address < sbi || a.Address >= sbi + 0x1000) {
            // Any access outside the function's 4 KB page, other than the timer, means this was
            // not one complete message.
            break;
        }
        std::uint64_t off = a.Address - sbi;
        if (a.Kind == IoKind::Write) {
            if (off == 0xD0) address = a.Value;
            if (off == 0xDC) extended = a.Value;
            if (off == 0xD4) data = a.Value;
            if (off == 0xD8) {
                // The opcode is in the upper byte and bit 0 starts the transfer: 0x0701 is opcode
                // 0x07, started.
                opcode = a.Value >> 8;
                started = started || (a.Value & 1) != 0;
            }
        } else if (off == 0xD8 && started && (a.Value & 1) == 0) {
            // A status read with bit 0 still set means busy and the loop goes on; once it is
            // clear, bits 1 and 2 hold the response, and 0 is left out of the text.
            unsigned response = (a.Value >> 1) & 3;
            // The extended register supplies the bits above 16 and the address register the low
            // 16, while its top byte is the port. Address 0xC7000304 with extended 2 is port 0xC7,
            // offset 0x20304.
            std::uint32_t offset = (extended << 16) | (address & 0xFFFF);
            *text = "sideband: opcode " + Hex(opcode, 2) + " port " + Hex(address >> 24, 2) + " offset " +
                    Hex(offset, 3) + " data " + Hex(data, 8) + (response == 0 ? "" : " -> response " + std::to_string(response));
            // Both ends count, and so do the timer reads in between: a message from index 10 to 18
            // spans 9 accesses.
            return j - i + 1;
        }
    }
    return 0;
}

} // namespace

std::uint32_t PmCapabilityOffset(const host::PciFunction& f)
{
    // Bit 4 of the PCI status register says whether there is a capability list; without it the
    // pointer at 0x34 means nothing.
    if ((f.Byte(0x06) & 0x10) == 0) {
        return 0;
    }
    std::uint32_t p = f.Byte(0x34) & 0xFC;
    // From 0x40 to 0xFF there is room for 192 / 4 = 48 aligned entries, so the count is enough for
    // a full list and also ends one that loops.
    for (int i = 0; i < 48 && p != 0; ++i) {
        if (f.Byte(p) == 0x01) {
            // Below 0x40 lies the standard header, where no capability can be.
            return p >= 0x40 ? p : 0;
        }
        p = f.Byte(p + 1) & 0xFC;
    }
    return 0;
}

std::vector<SleepStep> DecodeSleepTrace(const std::vector<IoAccess>& t, host::PciConfigSpace& space)
{
    std::vector<SleepStep> steps;
    std::size_t i = 0;
    // The step records i before the cursor moves past it, so a branch must finish reading t
    // relative to i before add returns.
    auto add = [&](std::string text, std::size_t count) {
        steps.push_back({std::move(text), i, count});
        i += count;
    };
    while (i < t.size()) {
        const IoAccess& a = t[i];
        // Super I/O: enter, select the device, select the register, access, leave.
        if (i + 6 < t.size() && IsOut8(a, 0x2E) && a.Value == 0x87 && IsOut8(t[i + 1], 0x2E) && t[i + 1].Value == 0x87 &&
            IsOut8(t[i + 2], 0x2E) && t[i + 2].Value == 0x07 && IsOut8(t[i + 3], 0x2F) && IsOut8(t[i + 4], 0x2E)) {
            std::string reg = "SIO LDN " + Hex(t[i + 3].Value, 2) + " reg " + Hex(t[i + 4].Value, 2);
            // The read-and-write-back form spans 9 accesses, two more than the outer check covers,
            // so it needs its own bound.
            if (i + 8 < t.size() && IsIn8(t[i + 5], 0x2F) && IsOut8(t[i + 6], 0x2E) && IsOut8(t[i + 7], 0x2F) &&
                IsOut8(t[i + 8], 0x2E) && t[i + 8].Value == 0xAA) {
                add(reg + ": " + Hex(t[i + 5].Value, 2) + " -> " + Hex(t[i + 7].Value, 2) +
                        (t[i + 5].Value == t[i + 7].Value ? " (unchanged)" : ""),
                    9);
                continue;
            }
            if (IsIn8(t[i + 5], 0x2F) && IsOut8(t[i + 6], 0x2E) && t[i + 6].Value == 0xAA) {
                add(reg + " reads " + Hex(t[i + 5].Value, 2), 7);
                continue;
            }
            if (IsOut8(t[i + 5], 0x2F) && IsOut8(t[i + 6], 0x2E) && t[i + 6].Value == 0xAA) {
                add(reg + " := " + Hex(t[i + 5].Value, 2), 7);
                continue;
            }
        }
        // Runs: PM-timer reads (waits) and delay writes.
        if (a.Space == IoSpace::Port && (a.Address == 0x1808 || (a.Address == 0xE1 && a.Kind == IoKind::Write))) {
            std::size_t n = 1;
            while (i + n < t.size() && t[i + n].Space == a.Space && t[i + n].Address == a.Address && t[i + n].Kind == a.Kind) {
                ++n;
            }
            // The timer is treated as 24 bits wide, and the mask keeps the difference right across
            // a wrap: from 0xFFFFF0 to 0x000010 is 0x20, or 32 ticks. A single read shows 0 ticks.
            add(a.Address == 0x1808 ? "PM timer: " + std::to_string(n) + " reads (" +
                                          std::to_string((t[i + n - 1].Value - a.Value) & 0xFFFFFF) + " ticks)"
                                    : "delay: " + std::to_string(n) + " writes to port 0xE1",
                n);
            continue;
        }
        std::string message;
        // Tried before the general read rules, which would otherwise split the message into
        // unrelated reads and writes.
        if (std::size_t n = SidebandMessage(t, i, &message)) {
            add(message, n);
            continue;
        }
        // A read followed by a write of the same register: one change.
        if (a.Kind == IoKind::Read && i + 1 < t.size() && t[i + 1].Kind == IoKind::Write && t[i + 1].Space == a.Space &&
            t[i + 1].Address == a.Address && t[i + 1].Width == a.Width && a.Address != 0x60 && a.Address != 0x64) {
            // The keyboard controller ports stay out of this pairing because a read and a write
            // there reach different things: 0x64 returns status when read and takes a command when
            // written.
            const IoAccess& w = t[i + 1];
            add(a.Space == IoSpace::Memory && InPci(a.Address) ? PciChange(a, w, space)
                                                                  : Change(Name(a), a.Value, w.Value, a.Width / 4),
                2);
            continue;
        }
        std::string value = Hex(a.Value, a.Width / 4);
        if (a.Kind == IoKind::Read && a.Space == IoSpace::Memory && InPci(a.Address)) {
            // Probes of absent devices on one bus fold into one line, and so
            // do the reads of one function that change nothing.
            auto absent = [&](std::size_t k) {
                // Only a 32-bit read of register 0 can return this value, so a 16-bit probe that
                // reads 0xFFFF is not folded here.
                return k < t.size() && t[k].Kind == IoKind::Read && t[k].Space == IoSpace::Memory && InPci(t[k].Address) &&
                       (t[k].Address & 0xFFF) == 0 && t[k].Value == 0xFFFFFFFF;
            };
            if (absent(i)) {
                std::size_t n = 1;
                // A run stops at a bus change, so the first and last location printed always share
                // one bus.
                while (absent(i + n) && PciAt(t[i + n].Address).Bus == PciAt(a.Address).Bus) {
                    ++n;
                }
                host::PciLocation first = PciAt(a.Address), last = PciAt(t[i + n - 1].Address);
                add(n == 1 ? "PCI " + first.Text() + " absent"
                           : "PCI " + first.Text() + " .. " + last.Text() + " absent (" + std::to_string(n) + " probes)",
                    n);
                continue;
            }
            host::PciLocation at = PciAt(a.Address);
            std::string text = "PCI " + at.Text() + " reads";
            std::size_t n = 0;
            while (i + n < t.size()) {
                const IoAccess& r = t[i + n];
                bool plainRead = r.Kind == IoKind::Read && r.Space == IoSpace::Memory && InPci(r.Address) &&
                                 PciAt(r.Address) == at && !absent(i + n);
                bool rmw = i + n + 1 < t.size() && t[i + n + 1].Kind == IoKind::Write && t[i + n + 1].Address == r.Address;
                if (!plainRead || rmw) {
                    break;
                }
                text += " +" + Hex(r.Address & 0xFFF, 2) + "=" + Hex(r.Value, r.Width / 4);
                ++n;
            }
            add(text, n);
            continue;
        }
        if (a.Kind == IoKind::Read) {
            add(Name(a) + " reads " + value, 1);
        } else {
            // In these status registers a written 1 clears its bit, so without the note the value
            // would look like bits being set.
            bool clears = a.Space == IoSpace::Port && (a.Address == 0x1800 || a.Address == 0x1860 || a.Address == 0x186C);
            add(Name(a) + " <- " + value + (clears ? " (write 1 to clear)" : ""), 1);
        }
    }
    return steps;
}

} // namespace varsim
