/*
 * Answers port accesses one byte at a time from a register file, with the lock, the selected index
 * and the device number as shared state. Register and SetRegister go round the ports, so they
 * touch neither the counters nor the key detector and do not clear the wake status.
 */
#include "host/board/SuperIo.h"

namespace host {

SuperIo::SuperIo() = default;

std::uint32_t SuperIo::Read(IoSpace, std::uint64_t address, unsigned width)
{
    return ReadBytewise(address, width, [this](std::uint64_t port) { return ReadByte(port); });
}

void SuperIo::Write(IoSpace, std::uint64_t address, unsigned width, std::uint32_t value)
{
    WriteBytewise(address, width, value, [this](std::uint64_t port, std::uint8_t b) { WriteByte(port, b); });
}

std::uint8_t SuperIo::Register(std::uint8_t ldn, std::uint8_t reg) const
{
    return reg < FirstDeviceRegister ? global_[reg] : devices_[ldn][reg];
}

void SuperIo::SetRegister(std::uint8_t ldn, std::uint8_t reg, std::uint8_t value)
{
    if (reg < FirstDeviceRegister) {
        global_[reg] = value;
    } else {
        devices_[ldn][reg] = value;
    }
}

std::uint8_t SuperIo::ReadByte(std::uint64_t port)
{
    if (port != SIO_INDEX_PORT && port != SIO_DATA_PORT) {
        return IdleBusValue; // the high bytes of a wide access at 0x2F
    }
    ++accesses_;
    if (!configMode_) {
        ++lockedAccesses_;
        return IdleBusValue;
    }
    if (port == SIO_INDEX_PORT) {
        return index_;
    }
    if (CurrentLdn() == WakeLdn && index_ == 0xE2) {
        // The mask keeps the selector inside the 16 entries: 0x13 picks entry 3.
        return wakeKeys_[Register(WakeLdn, 0xE1) & 0x0F];
    }
    // Fetched before the clearing below, so the reader still gets the old status.
    std::uint8_t value = Register(CurrentLdn(), index_);
    if (CurrentLdn() == WakeLdn && index_ == 0xE3) {
        SetRegister(WakeLdn, 0xE3, 0); // wake status clears on read
    }
    return value;
}

void SuperIo::WriteByte(std::uint64_t port, std::uint8_t value)
{
    if (port != SIO_INDEX_PORT && port != SIO_DATA_PORT) {
        return;
    }
    ++accesses_;
    if (!configMode_) {
        ++lockedAccesses_;
        if (port == SIO_INDEX_PORT) {
            // Uses keyHalfSeen_ from the previous write, so it must come before the update below.
            // The first 0x87 sets only the half flag; the second unlocks and clears it.
            configMode_ = keyHalfSeen_ && value == SIO_ENTER_KEY;
            keyHalfSeen_ = !configMode_ && value == SIO_ENTER_KEY;
        }
        return;
    }
    if (port == SIO_DATA_PORT) {
        if (CurrentLdn() == WakeLdn && index_ == 0xE2) {
            wakeKeys_[Register(WakeLdn, 0xE1) & 0x0F] = value;
        }
        SetRegister(CurrentLdn(), index_, value);
    } else if (value == SIO_EXIT_KEY) {
        // The selected index and the registers are kept, so the next unlocking finds them as they
        // were.
        configMode_ = false;
    } else {
        index_ = value;
    }
}

} // namespace host
