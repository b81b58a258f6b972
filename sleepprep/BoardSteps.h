// The board steps the sleep handlers are made of. Each reaches the hardware
// through the instance's BOARD_IO; every Super I/O change is one
// read-modify-write of one register. Steps that decide on a setup image do
// nothing when that image could not be read at load.
#pragma once

#include "sleepprep/SleepPrepModule.h"
#include "sleepprep/boardio/PmDeadline.h"

void PrepareSioLdn7(const SleepPrepModule& Module);
// Mode 1: LED steady (LDN 0x12 register 0xE4 bits 3:0 = 0100b); mode 0:
// blinking (0001b).
void SetSleepLedMode(const SleepPrepModule& Module, UINT8 Mode);
void ApplyStandbyPowerMode(const SleepPrepModule& Module);
void ArmRtcAlarmWake(const SleepPrepModule& Module);
void ApplyPcieWakePolicy(const SleepPrepModule& Module);
void SetGpe22Wake(const SleepPrepModule& Module, bool Arm);
void FinalSioStep(const SleepPrepModule& Module);

// Keyboard controller steps (Ps2Wake.cpp).
void ArmPs2Wake(const SleepPrepModule& Module);
void KeyboardLedsOff(const SleepPrepModule& Module);

// How long a wait for the keyboard controller's input buffer may last
// before the sequence goes on without it.
inline constexpr UINT32 KBC_INPUT_WAIT_TICKS = 50 * PM_TICKS_PER_MS; // 50 ms
