/*
 * Answers port reads and writes for two register windows, the PM1 registers and the
 * general-purpose event block. An access is split into bytes, and ReadByte() and WriteByte() pick
 * the register by address: the event block is tested first, and any other port counts as PM1.
 * Status and enable bits are just stored here; these methods raise no interrupt from them.
 */
#include "host/board/AcpiPmBlock.h"

namespace host {

namespace {

std::uint8_t ByteOf(std::uint32_t value, unsigned byte) { return std::uint8_t(value >> (8 * byte)); }

// Replaces one byte and keeps the rest: byte 1 of 0xABCD set to 0x12 gives 0x12CD.
template <typename T>
void SetByte(T& value, unsigned byte, std::uint8_t b)
{
    value = T((value & ~(T(0xFF) << (8 * byte))) | (T(b) << (8 * byte)));
}

} // namespace

void AcpiPmBlock::AttachTo(IoBus& bus)
{
    bus.Attach(IoSpace::Port, Pm1Base, 8, *this);
    bus.Attach(IoSpace::Port, GpeBase, 8 * GpeRegisters, *this);
}

// Registers are byte-addressable; a wider access is its bytes, lowest first.
std::uint32_t AcpiPmBlock::Read(IoSpace, std::uint64_t address, unsigned width)
{
    return ReadBytewise(address, width, [this](std::uint64_t port) { return ReadByte(port); });
}

void AcpiPmBlock::Write(IoSpace, std::uint64_t address, unsigned width, std::uint32_t value)
{
    WriteBytewise(address, width, value, [this](std::uint64_t port, std::uint8_t b) { WriteByte(port, b); });
}

std::uint8_t AcpiPmBlock::ReadByte(std::uint64_t port) const
{
    if (port >= GpeBase && port < GpeBase + 8u * GpeRegisters) {
        unsigned offset = unsigned(port - GpeBase);
        // Port 0x1876 is offset 22: (22 % 16) / 4 = 1, and being past 16 it reads byte 2 of
        // gpeEnable_[1].
        unsigned reg = (offset % 16) / 4;
        return ByteOf(offset < 16 ? gpeStatus_[reg] : gpeEnable_[reg], offset % 4);
    }
    unsigned offset = unsigned(port - Pm1Base);
    if (offset < 2) {
        return ByteOf(pm1Status_, offset);
    }
    if (offset < 4) {
        return ByteOf(pm1Enable_, offset - 2);
    }
    return ByteOf(pm1Control_, offset - 4);
}

void AcpiPmBlock::WriteByte(std::uint64_t port, std::uint8_t value)
{
    if (port >= GpeBase && port < GpeBase + 8u * GpeRegisters) {
        unsigned offset = unsigned(port - GpeBase);
        unsigned reg = (offset % 16) / 4;
        if (offset < 16) {
            gpeStatus_[reg] &= ~(std::uint32_t(value) << (8 * (offset % 4))); // write 1 to clear
        } else {
            SetByte(gpeEnable_[reg], offset % 4, value);
        }
        return;
    }
    unsigned offset = unsigned(port - Pm1Base);
    if (offset < 2) {
        // Write 1 to clear, as above: 0x01 written to port 0x1801 clears bit 8, and the low byte
        // stays untouched.
        pm1Status_ = std::uint16_t(pm1Status_ & ~(std::uint16_t(value) << (8 * offset)));
    } else if (offset < 4) {
        SetByte(pm1Enable_, offset - 2, value);
    } else {
        SetByte(pm1Control_, offset - 4, value);
    }
}

} // namespace host
