// The board's Super I/O chip behind its configuration ports, and the one set
// of register helpers both drivers use on it.
//
// The chip is reached through an index port and a data port. Writing the
// enter key twice to the index port opens configuration mode and the exit
// key closes it. In configuration mode an index write selects a register
// and the data port reads or writes it; register 0x07 selects the logical
// device whose bank of registers 0x30-0xFF the other indexes reach.
//
// Two kinds of helpers, told apart by their names:
//   SioConfig*, SioSetBits, SioClearBits  one stay each: enter, select the
//                                         device, access, leave
//   SioDevice*                            inside a stay the caller opened;
//                                         each selects its device first, so
//                                         none depends on the selection before
// Every helper is an exact sequence of port accesses; the comments give it.
#pragma once

#include "platform/BoardIo.h"

inline constexpr UINT16 SIO_INDEX_PORT = 0x2E;
inline constexpr UINT16 SIO_DATA_PORT = 0x2F;
inline constexpr UINT8 SIO_ENTER_KEY = 0x87;
inline constexpr UINT8 SIO_EXIT_KEY = 0xAA;
inline constexpr UINT8 SIO_LDN_SELECT = 0x07;
// Per-device register 0x30, bit 0: the logical device is active.
inline constexpr UINT8 SIO_ACTIVATE_REG = 0x30;
inline constexpr UINT8 SIO_ACTIVATE_BIT = 0x01;

// The steps of a stay: the enter key twice, the exit key, the device
// selection (index 0x07, device number), a register read (index, data in)
// and a register write (index, data out).
void SioEnterConfig(const BOARD_IO* Io);
void SioExitConfig(const BOARD_IO* Io);
void SioSelectDevice(const BOARD_IO* Io, UINT8 Ldn);
UINT8 SioReadRegister(const BOARD_IO* Io, UINT8 Reg);
void SioWriteRegister(const BOARD_IO* Io, UINT8 Reg, UINT8 Value);

// Inside a stay: select the device, then read or write the register.
UINT8 SioDeviceRead(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg);
void SioDeviceWrite(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Value);
// Inside a stay, value = (value & ~Clear) | Set with the register selected
// once: select the device, the register index, read the data port, write the
// data port straight after it. Returns the value written.
UINT8 SioDeviceUpdate(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Clear, UINT8 Set);
inline void SioDeviceSetBits(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Bits)
{
    (void)SioDeviceUpdate(Io, Ldn, Reg, 0, Bits);
}
inline void SioDeviceClearBits(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Bits)
{
    (void)SioDeviceUpdate(Io, Ldn, Reg, Bits, 0);
}

// One stay each: enter, select the device, access, leave.
UINT8 SioConfigRead(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg);
void SioConfigWrite(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Value);

// Read-modify-write: value = (value & ~Clear) | Set. SioUpdateOneStay reads
// and writes the register inside one stay, selecting the register again for
// the write; SioUpdateTwoStays is a SioConfigRead followed by a
// SioConfigWrite. Returns the value written.
enum SIO_UPDATE_FORM { SioUpdateOneStay, SioUpdateTwoStays };
UINT8 SioConfigUpdate(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Clear, UINT8 Set,
                      SIO_UPDATE_FORM Form = SioUpdateOneStay);
inline void SioSetBits(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Bits)
{
    (void)SioConfigUpdate(Io, Ldn, Reg, 0, Bits);
}
inline void SioClearBits(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Bits)
{
    (void)SioConfigUpdate(Io, Ldn, Reg, Bits, 0);
}
