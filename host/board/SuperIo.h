// The board's Super I/O chip as seen through its configuration ports 0x2E
// (index) and 0x2F (data).
//
// The chip powers up with its configuration ports locked. Writing the key
// 0x87 twice in a row to the index port unlocks them; any other index write
// in between starts the key over. Data-port accesses outside configuration
// mode do not disturb the key. While locked, the chip does not answer: reads
// of either port return 0xFF, the value of the idle LPC bus, and writes are
// lost. Firmware relies on that to learn whether the chip was locked: a
// register read through the ports that returns 0xFF was not answered.
//
// In configuration mode an index-port write selects a register (0xAA leaves
// configuration mode instead) and the data port reads or writes it; reading
// the index port returns the selected index. Registers 0x00-0x2F are global,
// shared by all logical devices; register 0x07 among them is the logical
// device number, which selects the bank of per-device registers 0x30-0xFF.
// Every one of the 256 device numbers has its own bank, so a write to a
// device the board does not populate is kept and reads back like on a chip
// that decodes all banks.
//
// Logical device 0x0A (wake-up control) has two registers with behaviour of
// their own: 0xE1 selects an entry of the 16-byte wake-key table and 0xE2
// reads or writes that entry; 0xE3 is the wake-event status, cleared by
// reading it.
//
// The chip sits on an 8-bit bus: a wider access is taken as byte accesses
// at consecutive ports, lowest first.
#pragma once

#include <array>
#include <cstdint>

#include "host/platform/IoBus.h"
#include "platform/SuperIo.h"

namespace host {

class SuperIo : public IoDevice {
public:
    static constexpr std::uint8_t IdleBusValue = 0xFF;
    static constexpr std::uint8_t FirstDeviceRegister = 0x30;

    // All registers start at 0x00 unless the board or test sets them.
    SuperIo();

    void AttachTo(IoBus& bus) { bus.Attach(IoSpace::Port, SIO_INDEX_PORT, 2, *this); }

    std::uint32_t Read(IoSpace space, std::uint64_t address, unsigned width) override;
    void Write(IoSpace space, std::uint64_t address, unsigned width, std::uint32_t value) override;

    // Register file, bypassing the ports. Registers below 0x30 are global and
    // ignore Ldn; register 0x07 is the current logical device number.
    std::uint8_t Register(std::uint8_t ldn, std::uint8_t reg) const;
    void SetRegister(std::uint8_t ldn, std::uint8_t reg, std::uint8_t value);

    static constexpr std::uint8_t WakeLdn = 0x0A;
    const std::array<std::uint8_t, 16>& WakeKeyTable() const { return wakeKeys_; }

    bool InConfigMode() const { return configMode_; }
    std::uint8_t CurrentLdn() const { return global_[SIO_LDN_SELECT]; }
    std::uint8_t SelectedIndex() const { return index_; }

    // Byte accesses that reached the chip's ports, and those of them made
    // while it was locked (and so had no effect beyond the key detector).
    std::uint64_t AccessCount() const { return accesses_; }
    std::uint64_t LockedAccessCount() const { return lockedAccesses_; }

private:
    std::uint8_t ReadByte(std::uint64_t port);
    void WriteByte(std::uint64_t port, std::uint8_t value);

    std::array<std::uint8_t, FirstDeviceRegister> global_{};
    std::array<std::array<std::uint8_t, 256>, 256> devices_{}; // [ldn][reg], only 0x30-0xFF used
    std::array<std::uint8_t, 16> wakeKeys_{};
    bool configMode_ = false;
    bool keyHalfSeen_ = false; // one 0x87 written while locked
    std::uint8_t index_ = 0;
    std::uint64_t accesses_ = 0;
    std::uint64_t lockedAccesses_ = 0;
};

} // namespace host
