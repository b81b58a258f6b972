// Chipset private registers and the sideband message interface that reaches
// them. The GPIO controller's registers lie in the chipset's private
// register space, addressed by a sideband port ID and a register offset; most
// can be read and written through a memory window, but the pad lock
// registers change only through a sideband message, sent by the message
// function 0:1F.1 in configuration space.
#pragma once

#include "platform/BoardIo.h"

// The window onto the private registers in memory space.
inline constexpr UINTN CHIPSET_PRIVATE_BASE = 0xE0000000;

// Memory address of a private register: the window's base, bits 19:16 of
// the offset in address bits 27:24, the port ID in bits 23:16, the low
// offset below.
constexpr UINTN PcrAddress(UINT8 PortId, UINT32 Offset)
{
    return CHIPSET_PRIVATE_BASE + (UINTN((Offset >> 16) & 0xF) << 24) + (UINTN(PortId) << 16) + (Offset & 0xFFFF);
}
static_assert(PcrAddress(0x6C, 0x730) == 0xE06C0730);
static_assert(PcrAddress(0x6C, 0x1FFF0) == 0xE16CFFF0);

// The message function's registers (offsets in its configuration space).
inline constexpr UINTN SBI_FUNCTION = EcamAddress(0, 0x1F, 1, 0);
inline constexpr UINTN SBI_ADDRESS = 0xD0;          // 32-bit: port ID << 24 | offset bits 15:0
inline constexpr UINTN SBI_DATA = 0xD4;             // 32-bit
inline constexpr UINTN SBI_STATUS = 0xD8;           // 16-bit: bit 0 busy/start, bits 2:1 response, bit 7 posted, bits 15:8 opcode
inline constexpr UINTN SBI_ROUTING = 0xDA;          // 16-bit
inline constexpr UINTN SBI_EXTENDED_ADDRESS = 0xDC; // 32-bit: offset bits 31:16
static_assert(SBI_FUNCTION == 0xC00F9000);

// Opcodes: reads and writes of memory, I/O, configuration and private registers.
inline constexpr UINT8 SBI_MEMORY_READ = 0x00;
inline constexpr UINT8 SBI_MEMORY_WRITE = 0x01;
inline constexpr UINT8 SBI_IO_READ = 0x04;
inline constexpr UINT8 SBI_IO_WRITE = 0x05;
inline constexpr UINT8 SBI_PRIVATE_READ = 0x06;
inline constexpr UINT8 SBI_PRIVATE_WRITE = 0x07;
inline constexpr UINT8 SBI_CONFIG_WRITE = 0x13;

// A message is done within microseconds; a function still busy after this
// long is stuck, and the message counts as failed.
inline constexpr UINT32 SBI_WAIT_TICKS = 3580; // 1 ms

// Sends one message. Writing opcodes send *Data; reading opcodes return the
// register in *Data (Data may be null for writes). EFI_INVALID_PARAMETER for
// an unknown opcode (nothing touched), EFI_DEVICE_ERROR when the function is
// absent or answers with response 1 or 3, EFI_NO_RESPONSE for response 2,
// EFI_TIMEOUT when it stays busy.
[[nodiscard]] EFI_STATUS SidebandMessage(const BOARD_IO* Io, UINT8 PortId, UINT32 Offset, UINT8 Opcode, UINT32* Data);
