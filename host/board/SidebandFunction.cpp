#include "host/board/SidebandFunction.h"

namespace host {

namespace {
constexpr std::uint32_t Address = 0xD0;
constexpr std::uint32_t Data = 0xD4;
constexpr std::uint32_t Status = 0xD8;
constexpr std::uint32_t Routing = 0xDA;
constexpr std::uint32_t ExtendedAddress = 0xDC;
} // namespace

SidebandFunction::SidebandFunction(GpioCommunity& gpio) : gpio_(gpio)
{
    SetDword(0x00, 0xA2A18086);
    SetDword(0x08, 0x0C800000);
    SetWritable(Address, 32, 0xFFFFFFFF);
    SetWritable(Data, 32, 0xFFFFFFFF);
    SetWritable(Status, 16, 0xFFF8); // busy and response are the hardware's
    SetWritable(Routing, 16, 0xFFFF);
    SetWritable(ExtendedAddress, 32, 0xFFFFFFFF);
}

std::uint32_t SidebandFunction::Read(std::uint32_t offset, unsigned width)
{
    // With busyReads_ at 2, two status reads still show busy and the third completes the message
    // and shows it clear. Only reads starting at 0xD8 count.
    if (offset == Status && busy_ && !stuckBusy_) {
        if (busyLeft_ == 0) {
            Complete();
        } else {
            --busyLeft_;
        }
    }
    std::uint32_t value = PciFunction::Read(offset, width);
    // The busy bit lives in busy_ and is merged into any read that covers 0xD8, shifted to where
    // that byte falls in the value.
    if (offset <= Status && offset + width / 8 > Status && (stuckBusy_ || busy_)) {
        value |= 1u << (8 * (Status - offset));
    }
    return value;
}

void SidebandFunction::Write(std::uint32_t offset, unsigned width, std::uint32_t value)
{
    PciFunction::Write(offset, width, value);
    bool startBit = offset <= Status && offset + width / 8 > Status && ((value >> (8 * (Status - offset))) & 1) != 0;
    // A start bit written while a message is pending does not restart the wait.
    if (startBit && !busy_) {
        Start();
    }
}

void SidebandFunction::Start()
{
    busy_ = true;
    busyLeft_ = busyReads_;
    if (stuckBusy_) {
        return; // it never completes
    }
}

void SidebandFunction::Complete()
{
    busy_ = false;
    std::uint32_t address = Dword(Address);
    const std::uint8_t response = messages_.size() == failIndex_ ? failResponse_ : response_;
    Message message{std::uint8_t(Word(Status) >> 8), std::uint8_t(address >> 24),
                    (Dword(ExtendedAddress) << 16) | (address & 0xFFFF), Dword(Data), response};
    if (response == 0) {
        if (message.Opcode == 0x07) {
            gpio_.SidebandWrite(message.PortId, message.Offset, message.Data);
        } else if (message.Opcode == 0x06) {
            SetDword(Data, gpio_.SidebandRead(message.PortId, message.Offset));
        }
    }
    SetWord(Status, std::uint16_t((Word(Status) & ~0x0007u) | (response << 1)));
    messages_.push_back(message);
}

} // namespace host
