// The 8042 keyboard controller at ports 0x60 and 0x64, and the bytes the
// sleep steps send it and the keyboard and mouse behind it.
#pragma once

#include "platform/BoardIo.h"

inline constexpr UINT16 KBC_DATA_PORT = 0x60;
inline constexpr UINT16 KBC_STATUS_PORT = 0x64; // read: status; write: command
inline constexpr UINT8 KBC_OUTPUT_FULL = 0x01;  // status bit 0: a byte waits at the data port
inline constexpr UINT8 KBC_INPUT_FULL = 0x02;   // status bit 1: the controller has not taken the last byte
// What a read of the controller's ports returns when no controller answers.
inline constexpr UINT8 KBC_ABSENT = 0xFF;
// Port 0xE1 decodes to nothing on this board; a write costs a fixed bus delay.
inline constexpr UINT16 KBC_DELAY_PORT = 0xE1;

// Controller commands (port 0x64).
inline constexpr UINT8 KBC_CMD_ENABLE_AUX = 0xA8;         // enable the auxiliary (mouse) port
inline constexpr UINT8 KBC_CMD_WRITE_COMMAND_BYTE = 0x60; // the next data byte is the command byte
inline constexpr UINT8 KBC_CMD_WRITE_AUX = 0xD4;          // the next data byte goes to the mouse

// Command byte bits.
inline constexpr UINT8 KBC_CB_KEYBOARD_INTERRUPT = 1u << 0;
inline constexpr UINT8 KBC_CB_AUX_INTERRUPT = 1u << 1;
inline constexpr UINT8 KBC_CB_SYSTEM_FLAG = 1u << 2;
inline constexpr UINT8 KBC_CB_TRANSLATE = 1u << 6;

// Device commands (port 0x60): to the mouse after KBC_CMD_WRITE_AUX, else to
// the keyboard.
inline constexpr UINT8 MOUSE_ENABLE_REPORTING = 0xF4;
inline constexpr UINT8 KEYBOARD_SET_LEDS = 0xED; // followed by the LED byte
inline constexpr UINT8 KEYBOARD_LEDS_OFF = 0x00;
