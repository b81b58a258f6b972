// The Super I/O logical devices the sleep handlers program, with their
// registers and bits (the chip and its helpers are platform/SuperIo.h).
//
// What most of these registers do is the board vendor's business: they are
// named after the role the handlers give them where that role is known, and
// after their numbers otherwise; the board steps say what each step does.
#pragma once

#include "platform/SuperIo.h"

// Logical device 7: prepared before every change of the sleep LED.
inline constexpr UINT8 SIO_LDN_07 = 0x07;
inline constexpr UINT8 LDN07_REG_F4 = 0xF4;
inline constexpr UINT8 LDN07_REG_F5 = 0xF5;
inline constexpr UINT8 LDN07_REG_F8 = 0xF8;
inline constexpr UINT8 LDN07_BIT3 = 1u << 3; // the bit the steps change in 0xF4, 0xF5 and 0xF8

// Logical device 9: register 0x2C, two bits cleared on S3 entry.
inline constexpr UINT8 SIO_LDN_09 = 0x09;
inline constexpr UINT8 LDN09_REG_2C = 0x2C;
inline constexpr UINT8 LDN09_2C_BIT5 = 1u << 5;
inline constexpr UINT8 LDN09_2C_BIT6 = 1u << 6;

// Logical device 0x0A: wake-up and standby power control.
inline constexpr UINT8 SIO_LDN_WAKE = 0x0A;
// Register 0xE0: the keyboard and mouse wake bits, and bit 7, cleared by the
// last step of every handler.
inline constexpr UINT8 WAKE_REG_E0 = 0xE0;
inline constexpr UINT8 WAKE_E0_BIT0 = 1u << 0;           // cleared once a wake key is armed
inline constexpr UINT8 WAKE_E0_BIT1 = 1u << 1;           // set by mouse wake
inline constexpr UINT8 WAKE_E0_BIT4 = 1u << 4;           // cleared by mouse wake
inline constexpr UINT8 WAKE_E0_BIT5 = 1u << 5;           // cleared, then set again by mouse wake
inline constexpr UINT8 WAKE_E0_KEYBOARD_WAKE = 1u << 6;  // keyboard wake on the key table
inline constexpr UINT8 WAKE_E0_BIT7 = 1u << 7;
// The wake-key table: 0xE1 selects an entry, 0xE2 reads or writes it. The
// steps write the first 15 entries.
inline constexpr UINT8 WAKE_REG_KEY_INDEX = 0xE1;
inline constexpr UINT8 WAKE_REG_KEY_DATA = 0xE2;
inline constexpr UINT8 WAKE_KEY_ENTRIES_WRITTEN = 15;
// Wake-event status, cleared by reading it.
inline constexpr UINT8 WAKE_REG_EVENT_STATUS = 0xE3;
// Register 0xE4: bit 4 set on S3 entry; bits 5 and 6 chosen by the standby
// power mode.
inline constexpr UINT8 WAKE_REG_E4 = 0xE4;
inline constexpr UINT8 WAKE_E4_BIT4 = 1u << 4;
inline constexpr UINT8 WAKE_E4_BIT5 = 1u << 5;
inline constexpr UINT8 WAKE_E4_BIT6 = 1u << 6;
// Register 0xE6, bit 7: cleared by mouse wake.
inline constexpr UINT8 WAKE_REG_E6 = 0xE6;
inline constexpr UINT8 WAKE_E6_BIT7 = 1u << 7;
// Register 0xE7, bit 4: chosen by the standby power mode.
inline constexpr UINT8 WAKE_REG_E7 = 0xE7;
inline constexpr UINT8 WAKE_E7_BIT4 = 1u << 4;

// Logical device 0x12: the sleep LED, register 0xE4 bits 3:0.
inline constexpr UINT8 SIO_LDN_LED = 0x12;
inline constexpr UINT8 LED_REG_MODE = 0xE4;
inline constexpr UINT8 LED_MODE_MASK = 0x0F;
inline constexpr UINT8 LED_MODE_STEADY = 0x04;   // 0100b
inline constexpr UINT8 LED_MODE_BLINKING = 0x01; // 0001b
