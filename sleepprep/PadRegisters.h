// A GPIO pad's configuration words in the chipset's private register space:
// four 32-bit words per pad from its group's PadCfgBase, of which DW0, DW1
// and DW2 are used. Fields are given by their lowest bit and their width.
#pragma once

#include "platform/BaseTypes.h"

inline constexpr UINT32 PAD_CONFIG_BYTES = 0x10;
inline constexpr UINT32 PAD_DW0 = 0;
inline constexpr UINT32 PAD_DW1 = 1;
inline constexpr UINT32 PAD_DW2 = 2;

// DW0.
inline constexpr UINT32 PAD_DW0_TX_STATE_SHIFT = 0;     // 1 bit: output (transmit) state
inline constexpr UINT32 PAD_DW0_RX_STATE = 1u << 1;     // input (receive) state; only read
inline constexpr UINT32 PAD_DW0_DIRECTION_SHIFT = 8;    // 2 bits: transmit disabled, receive disabled
inline constexpr UINT32 PAD_DW0_RX_DISABLE = 1u << 9;
inline constexpr UINT32 PAD_DW0_MODE_SHIFT = 10;        // 3 bits; 0 = general-purpose I/O
inline constexpr UINT32 PAD_DW0_ROUTE_SHIFT = 17;       // 4 bits: NMI, SMI, SCI/GPE, fourth route
inline constexpr UINT32 PAD_DW0_RX_INVERT_SHIFT = 23;   // 1 bit
inline constexpr UINT32 PAD_DW0_TRIGGER_SHIFT = 25;     // 2 bits: receive event configuration
inline constexpr UINT32 PAD_DW0_RAW_OVERRIDE_SHIFT = 28; // 1 bit
inline constexpr UINT32 PAD_DW0_RESET_SHIFT = 30;       // 2 bits: pad reset configuration

// DW1.
inline constexpr UINT32 PAD_DW1_TERMINATION_SHIFT = 10; // 4 bits
