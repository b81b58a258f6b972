// Register sequences on the board's Super I/O chip that bracket every
// variable write. The board needs a few of the chip's logical devices
// reconfigured while the write runs and put back afterwards; the register
// values are the board's.
//
// Both sequences first probe the chip: a register read through the ports
// returns 0xFF while the chip is locked. Only then do they lock it again at
// the end; a chip that some other code had already unlocked is left
// unlocked, as it was found.
//
// The Super I/O is reached through the board's I/O ports (Io); without them
// (null) both sequences do nothing.
#pragma once

#include "platform/BoardIo.h"

void SuperIoWritePrologue(const BOARD_IO* Io);
void SuperIoWriteEpilogue(const BOARD_IO* Io);
