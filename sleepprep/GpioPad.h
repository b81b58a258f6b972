// The power-button pad: its ownership, and its configuration read into and
// written from the abstract PadConfig form.
//
// PadConfig is two 32-bit words of fields, each led by an apply bit; a
// field whose bits are all zero leaves that part of the pad as it is:
//   word 0: bit 0 mode apply, 3:1 pad mode; bit 5 owner apply, 6 host owned;
//           bit 7 direction apply, 8 transmit disabled, 9 receive disabled,
//           10 inversion apply, 11 receive inverted; bit 13 output apply,
//           14 output state; bit 15 interrupt apply, 19:16 routing (NMI,
//           SMI, SCI/GPE, fourth), 20 trigger apply, 22:21 trigger;
//           31:24 reset configuration (7, 3, 5, 1 for DW0 bits 31:30 = 0-3)
//   word 1: bit 0 termination apply, 4:1 termination; bit 9 configuration
//           lock apply, 10 unlocked; bit 11 output lock apply, 12 unlocked;
//           bit 13 raw-input override apply, 14 override.
#pragma once

#include "sleepprep/GpioGroups.h"
#include "sleepprep/PadRegisters.h"

struct GpioPad {
    UINT16 Group;
    UINT8 Pad;
};

// Pad 3 of group 0x808 (community 0x6C).
inline constexpr GpioPad PowerButtonPad = {0x808, 3};

struct PadConfig {
    UINT32 Word0;
    UINT32 Word1;
};

// The PadConfig bits the handlers and the write rules name.
inline constexpr UINT32 PAD_CFG0_MODE_APPLY = 1u << 0;
inline constexpr UINT32 PAD_CFG0_MODE_FIELD = 0x1Fu;         // bits 4:0, apply bit included
inline constexpr UINT32 PAD_CFG0_OWNER_APPLY = 1u << 5;
inline constexpr UINT32 PAD_CFG0_HOST_OWNED = 1u << 6;
inline constexpr UINT32 PAD_CFG0_DIRECTION_APPLY = 1u << 7;
inline constexpr UINT32 PAD_CFG0_TX_DISABLED = 1u << 8;
inline constexpr UINT32 PAD_CFG0_INVERSION_APPLY = 1u << 10;
inline constexpr UINT32 PAD_CFG0_DIRECTION_FIELD = 0x1F80u;  // bits 12:7, apply bits included
inline constexpr UINT32 PAD_CFG0_INTERRUPT_APPLY = 1u << 15;
inline constexpr UINT32 PAD_CFG0_ROUTE_NMI = 1u << 16;
inline constexpr UINT32 PAD_CFG0_ROUTE_SMI = 1u << 17;
inline constexpr UINT32 PAD_CFG0_ROUTE_SCI = 1u << 18;
inline constexpr UINT32 PAD_CFG0_RESET_SHIFT = 24;           // 8 bits
inline constexpr UINT32 PAD_CFG1_CFG_LOCK_APPLY = 1u << 9;
inline constexpr UINT32 PAD_CFG1_CFG_UNLOCKED = 1u << 10;
inline constexpr UINT32 PAD_CFG1_TX_LOCK_APPLY = 1u << 11;
inline constexpr UINT32 PAD_CFG1_TX_UNLOCKED = 1u << 12;

// The pad's three configuration words: DW0, DW1, DW2 (PadRegisters.h).
UINTN PadConfigAddress(GpioPad Pad, UINT32 Word);

// Owner is bits 13:12 of the pad's ownership field (0 = host).
[[nodiscard]] EFI_STATUS GetPadOwnership(const BOARD_IO* Io, GpioPad Pad, UINT8* Owner);
bool IsPadHostOwned(const BOARD_IO* Io, GpioPad Pad);

[[nodiscard]] EFI_STATUS GetPadConfig(const BOARD_IO* Io, GpioPad Pad, PadConfig* Config);

// Writes the fields whose apply bits are set. EFI_UNSUPPORTED for a pad the
// host does not own; EFI_INVALID_PARAMETER for a reset value without meaning,
// or for SCI routing of a pad whose configuration lock is not given as
// unlocked (nothing is written then). A failed unlock of a locked pad stops
// the write there and is returned; *PadWritten (may be null) then tells
// whether a configuration word had already changed.
[[nodiscard]] EFI_STATUS SetPadConfig(const BOARD_IO* Io, GpioPad Pad, const PadConfig& Config,
                                      BOOLEAN* PadWritten = nullptr);

// DWw := (DWw & AndMask) | OrMask, the pad's locks lifted around the write
// when it changes locked bits. Returns the failure of an unlock, in which
// case the word is not written; EFI_INVALID_PARAMETER, nothing touched, for
// a pad past the end of its group.
[[nodiscard]] EFI_STATUS WritePadConfigWord(const BOARD_IO* Io, GpioPad Pad, UINT32 Word, UINT32 AndMask,
                                            UINT32 OrMask);
