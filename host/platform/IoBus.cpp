#include "host/platform/IoBus.h"

#include <cstdio>
#include <stdexcept>

namespace host {

namespace {

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined. Width 8 gives
// 0x100 - 1 = 0xFF.
std::uint32_t WidthMask(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

IoBus& Bus(const BOARD_IO* This) { return IoBus::FromProtocol(This); }

UINT8 EFIAPI PortRead8(const BOARD_IO* This, UINT16 Port) { return UINT8(Bus(This).Read(IoSpace::Port, Port, 8)); }
UINT16 EFIAPI PortRead16(const BOARD_IO* This, UINT16 Port) { return UINT16(Bus(This).Read(IoSpace::Port, Port, 16)); }
UINT32 EFIAPI PortRead32(const BOARD_IO* This, UINT16 Port) { return Bus(This).Read(IoSpace::Port, Port, 32); }
VOID EFIAPI PortWrite8(const BOARD_IO* This, UINT16 Port, UINT8 Value) { Bus(This).Write(IoSpace::Port, Port, 8, Value); }
VOID EFIAPI PortWrite16(const BOARD_IO* This, UINT16 Port, UINT16 Value) { Bus(This).Write(IoSpace::Port, Port, 16, Value); }
VOID EFIAPI PortWrite32(const BOARD_IO* This, UINT16 Port, UINT32 Value) { Bus(This).Write(IoSpace::Port, Port, 32, Value); }
UINT8 EFIAPI MemRead8(const BOARD_IO* This, UINTN Address) { return UINT8(Bus(This).Read(IoSpace::Memory, Address, 8)); }
UINT16 EFIAPI MemRead16(const BOARD_IO* This, UINTN Address) { return UINT16(Bus(This).Read(IoSpace::Memory, Address, 16)); }
UINT32 EFIAPI MemRead32(const BOARD_IO* This, UINTN Address) { return Bus(This).Read(IoSpace::Memory, Address, 32); }
VOID EFIAPI MemWrite8(const BOARD_IO* This, UINTN Address, UINT8 Value) { Bus(This).Write(IoSpace::Memory, Address, 8, Value); }
VOID EFIAPI MemWrite16(const BOARD_IO* This, UINTN Address, UINT16 Value) { Bus(This).Write(IoSpace::Memory, Address, 16, Value); }
VOID EFIAPI MemWrite32(const BOARD_IO* This, UINTN Address, UINT32 Value) { Bus(This).Write(IoSpace::Memory, Address, 32, Value); }
VOID EFIAPI CpuPause(const BOARD_IO* This) { Bus(This).Pause(); }

// Returns the state from before the call, so nested sections can each restore what they found
// through SetInterruptState instead of enabling interrupts too early.
BOOLEAN EFIAPI SaveAndDisableInterrupts(const BOARD_IO* This)
{
    IoBus& bus = Bus(This);
    BOOLEAN was = bus.InterruptsEnabled() ? TRUE : FALSE;
    bus.SetInterruptsEnabled(false);
    return was;
}

VOID EFIAPI SetInterruptState(const BOARD_IO* This, BOOLEAN Enabled) { Bus(This).SetInterruptsEnabled(Enabled != FALSE); }

} // namespace

std::string IoAccess::Text() const
{
    const char* verb = Space == IoSpace::Port ? (Kind == IoKind::Read ? "in" : "out")
                                              : (Kind == IoKind::Read ? "read" : "write");
    // The longest line, a 32-bit memory write with a 16-digit address, takes 37 characters. The
    // value is padded to Width / 4 hex digits: an 8-bit write of 5 to port 0x70 reads "out8 0x70
    // 0x05".
    char line[64];
    std::snprintf(line, sizeof(line), "%s%u 0x%llX 0x%0*X", verb, unsigned(Width),
                  static_cast<unsigned long long>(Address), int(Width / 4), unsigned(Value));
    return line;
}

IoTrace IoTrace::Filter(const std::function<bool(const IoAccess&)>& keep) const
{
    IoTrace result;
    for (const auto& access : entries_) {
        if (keep(access)) {
            result.Add(access);
        }
    }
    return result;
}

IoTrace IoTrace::OnPort(std::uint16_t port) const
{
    return Filter([port](const IoAccess& a) { return a.Space == IoSpace::Port && a.Address == port; });
}

// Matches on the starting address alone: a 32-bit access at 0x3FE is not in a range based at
// 0x400. Subtracting the base avoids computing an end that could overflow, and the test before it
// keeps the difference from wrapping.
IoTrace IoTrace::InRange(IoSpace space, std::uint64_t base, std::uint64_t size) const
{
    return Filter([=](const IoAccess& a) { return a.Space == space && a.Address >= base && a.Address - base < size; });
}

std::vector<std::string> IoTrace::Lines() const
{
    std::vector<std::string> lines;
    lines.reserve(entries_.size());
    for (const auto& access : entries_) {
        lines.push_back(access.Text());
    }
    return lines;
}

std::string IoTrace::Text() const
{
    std::string text;
    for (const auto& access : entries_) {
        text += access.Text();
        text += '\n';
    }
    return text;
}

// The function table is bound together with this, which FromProtocol relies on to get from a
// BOARD_IO pointer back to the bus.
IoBus::IoBus()
    : binding_{{PortRead8, PortRead16, PortRead32, PortWrite8, PortWrite16, PortWrite32, MemRead8, MemRead16,
                MemRead32, MemWrite8, MemWrite16, MemWrite32, CpuPause, SaveAndDisableInterrupts, SetInterruptState},
               this}
{
}

IoBus& IoBus::FromProtocol(const BOARD_IO* io) { return ProtocolBinding<BOARD_IO, IoBus>::From(io); }

void IoBus::Attach(IoSpace space, std::uint64_t base, std::uint64_t size, IoDevice& device)
{
    // The zero test comes first so that size - 1 cannot underflow.
    if (size == 0 || base + (size - 1) < base) {
        throw std::invalid_argument("I/O claim is empty or wraps");
    }
    for (const auto& claim : claims_) {
        // Ranges are half open: claims of 8 at 0x400 and at 0x408 are neighbours and both
        // accepted. Equal addresses in different spaces do not conflict.
        bool overlap = base < claim.Base + claim.Size && claim.Base < base + size;
        if (claim.Space == space && overlap) {
            throw std::invalid_argument("I/O claims overlap");
        }
    }
    // The bus keeps a bare pointer, so the device must stay alive until it is detached.
    claims_.push_back(Claim{space, base, size, &device});
}

// Drops the device's claims in both spaces; a device without claims is no error.
void IoBus::Detach(IoDevice& device)
{
    std::erase_if(claims_, [&device](const Claim& claim) { return claim.Device == &device; });
}

IoDevice* IoBus::DeviceAt(IoSpace space, std::uint64_t address) const
{
    for (const auto& claim : claims_) {
        if (claim.Space == space && address >= claim.Base && address - claim.Base < claim.Size) {
            return claim.Device;
        }
    }
    return nullptr;
}

std::uint32_t IoBus::Read(IoSpace space, std::uint64_t address, unsigned width)
{
    IoDevice* device = DeviceAt(space, address);
    std::uint32_t value = (device != nullptr ? device->Read(space, address, width) : 0xFFFFFFFFu) & WidthMask(width);
    Count(space);
    trace_.Add(IoAccess{IoKind::Read, space, std::uint8_t(width), address, value, interruptsEnabled_, pauses_});
    return value;
}

void IoBus::Write(IoSpace space, std::uint64_t address, unsigned width, std::uint32_t value)
{
    value &= WidthMask(width);
    Count(space);
    trace_.Add(IoAccess{IoKind::Write, space, std::uint8_t(width), address, value, interruptsEnabled_, pauses_});
    if (IoDevice* device = DeviceAt(space, address)) {
        device->Write(space, address, width, value);
    }
}

} // namespace host
