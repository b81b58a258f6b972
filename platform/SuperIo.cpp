#include "platform/SuperIo.h"

void SioEnterConfig(const BOARD_IO* Io)
{
    Io->PortWrite8(Io, SIO_INDEX_PORT, SIO_ENTER_KEY);
    Io->PortWrite8(Io, SIO_INDEX_PORT, SIO_ENTER_KEY);
}

void SioExitConfig(const BOARD_IO* Io) { Io->PortWrite8(Io, SIO_INDEX_PORT, SIO_EXIT_KEY); }

void SioSelectDevice(const BOARD_IO* Io, UINT8 Ldn)
{
    Io->PortWrite8(Io, SIO_INDEX_PORT, SIO_LDN_SELECT);
    Io->PortWrite8(Io, SIO_DATA_PORT, Ldn);
}

UINT8 SioReadRegister(const BOARD_IO* Io, UINT8 Reg)
{
    Io->PortWrite8(Io, SIO_INDEX_PORT, Reg);
    return Io->PortRead8(Io, SIO_DATA_PORT);
}

void SioWriteRegister(const BOARD_IO* Io, UINT8 Reg, UINT8 Value)
{
    Io->PortWrite8(Io, SIO_INDEX_PORT, Reg);
    Io->PortWrite8(Io, SIO_DATA_PORT, Value);
}

UINT8 SioDeviceRead(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg)
{
    SioSelectDevice(Io, Ldn);
    return SioReadRegister(Io, Reg);
}

void SioDeviceWrite(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Value)
{
    SioSelectDevice(Io, Ldn);
    SioWriteRegister(Io, Reg, Value);
}

UINT8 SioDeviceUpdate(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Clear, UINT8 Set)
{
    SioSelectDevice(Io, Ldn);
    UINT8 value = UINT8((SioReadRegister(Io, Reg) & ~Clear) | Set);
    Io->PortWrite8(Io, SIO_DATA_PORT, value);
    return value;
}

UINT8 SioConfigRead(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg)
{
    SioEnterConfig(Io);
    UINT8 value = SioDeviceRead(Io, Ldn, Reg);
    SioExitConfig(Io);
    return value;
}

void SioConfigWrite(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Value)
{
    SioEnterConfig(Io);
    SioDeviceWrite(Io, Ldn, Reg, Value);
    SioExitConfig(Io);
}

UINT8 SioConfigUpdate(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Clear, UINT8 Set, SIO_UPDATE_FORM Form)
{
    if (Form == SioUpdateTwoStays) {
        UINT8 value = UINT8((SioConfigRead(Io, Ldn, Reg) & ~Clear) | Set);
        SioConfigWrite(Io, Ldn, Reg, value);
        return value;
    }
    SioEnterConfig(Io);
    UINT8 value = UINT8((SioDeviceRead(Io, Ldn, Reg) & ~Clear) | Set);
    SioWriteRegister(Io, Reg, value);
    SioExitConfig(Io);
    return value;
}
