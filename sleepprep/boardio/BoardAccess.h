// Port and memory read-modify-write helpers over BOARD_IO: each is one read
// followed by one write of the same width at the same address. (The Super
// I/O's are in platform/SuperIo.h.)
#pragma once

#include "platform/BoardIo.h"

inline UINT16 PortUpdate16(const BOARD_IO* Io, UINT16 Port, UINT16 AndMask, UINT16 OrMask)
{
    UINT16 value = UINT16((Io->PortRead16(Io, Port) & AndMask) | OrMask);
    Io->PortWrite16(Io, Port, value);
    return value;
}

inline UINT8 MemUpdate8(const BOARD_IO* Io, UINTN Address, UINT8 AndMask, UINT8 OrMask)
{
    UINT8 value = UINT8((Io->MemRead8(Io, Address) & AndMask) | OrMask);
    Io->MemWrite8(Io, Address, value);
    return value;
}

inline UINT16 MemUpdate16(const BOARD_IO* Io, UINTN Address, UINT16 AndMask, UINT16 OrMask)
{
    UINT16 value = UINT16((Io->MemRead16(Io, Address) & AndMask) | OrMask);
    Io->MemWrite16(Io, Address, value);
    return value;
}

inline UINT32 MemUpdate32(const BOARD_IO* Io, UINTN Address, UINT32 AndMask, UINT32 OrMask)
{
    UINT32 value = (Io->MemRead32(Io, Address) & AndMask) | OrMask;
    Io->MemWrite32(Io, Address, value);
    return value;
}
