/*
 * Builds the simulated board on a platform: each device is attached to the I/O bus, the PCI
 * topology is loaded and the sideband function added to it, the GPIO pad is wired to the power
 * button, and the clock and dispatchers are installed. Only then does Apply write the
 * description's values into the devices. The destructor takes every device off the bus again,
 * which the platform keeps using after the board is gone.
 */
#include "host/board/SleepBoard.h"

#include "host/board/PciTopology.h"

namespace host {

namespace {

// Group 8 of the chipset's table: community 0x6C, 17 pads.
constexpr GpioGroupLayout PowerButtonGroupLayout = {0x6C,  0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0,
                                                    0x2E0, 0x110, 0x114, 0x700, 17};

} // namespace

// Bits 19:16 of the offset move to address bits 27:24 and the low 16 bits stay below the port ID.
// Offset 0x10700 gives Base + 0x1000000 + 0x6C0000 + 0x700, so Base + 0x16C0700; offset bits above
// 19 are dropped.
std::uint64_t SleepBoard::PowerButtonRegister(std::uint32_t offset)
{
    return GpioCommunity::Base + (std::uint64_t((offset >> 16) & 0xF) << 24) + (std::uint64_t(PowerButtonPort) << 16) +
           (offset & 0xFFFF);
}

SleepBoard::SleepBoard(HostPlatform& platform, const SleepBoardOptions& options)
    : platform_(platform), button_(platform.Timer())
{
    IoBus& bus = platform.Bus();
    if (options.AttachSuperIo) {
        superIo_ = std::make_unique<SuperIo>();
        superIo_->AttachTo(bus);
    }
    kbc_.AttachTo(bus);
    acpi_.AttachTo(bus);
    pci_.AttachTo(bus);
    chipsetPm_.AttachTo(bus);
    gpio_.AttachTo(bus);

    LoadPciTopology(pci_, options.Board.PciTopology);
    // The configuration space owns the function; sideband_ only borrows it and is valid as long as
    // pci_ is.
    sideband_ = static_cast<SidebandFunction*>(
        &pci_.Add(SidebandFunction::Location, std::make_unique<SidebandFunction>(gpio_)));
    gpio_.AddGroup(PowerButtonGroup, PowerButtonGroupLayout);
    gpio_.SetPadInput(PowerButtonGroup, PowerButtonPad, [this] { return button_.Read(); });

    rtc_.InstallInto(*platform.SmmRuntimeServices());
    rtc_.InstallInto(*platform.BootRuntimeServices());
    dispatch_.Install(platform, options.SxDispatch, options.PowerButtonDispatch);
    // Has to come last, because it dereferences sideband_ and sets registers of the group added
    // above.
    Apply(options.Board);
}

SleepBoard::~SleepBoard()
{
    IoBus& bus = platform_.Bus();
    if (superIo_) {
        bus.Detach(*superIo_);
    }
    bus.Detach(kbc_);
    bus.Detach(acpi_);
    bus.Detach(pci_);
    bus.Detach(chipsetPm_);
    bus.Detach(gpio_);
}

// The power-on state the description gives.
void SleepBoard::Apply(const BoardDescription& board)
{
    // Without the chip, the description's Super I/O values are ignored.
    if (superIo_) {
        for (const SioRegisterValue& r : board.SuperIo) {
            superIo_->SetRegister(r.Ldn, r.Register, r.Value);
        }
    }
    acpi_.RaisePm1Status(board.Pm1Status);
    acpi_.SetPm1Enable(board.Pm1Enable);
    for (unsigned n = 0; n < AcpiPmBlock::GpeRegisters; ++n) {
        acpi_.RaiseGpeStatus(n, board.GpeStatus[n]);
        acpi_.SetGpeEnable(n, board.GpeEnable[n]);
    }
    chipsetPm_.SetRegister(0, board.ChipsetPm[0]);
    chipsetPm_.SetRegister(1, board.ChipsetPm[1]);
    for (const PrivateRegisterValue& r : board.Gpio) {
        gpio_.SetRegister(r.PortId, r.Offset, r.Value);
    }

    kbc_.SetMode(board.Keyboard.Mode);
    kbc_.SetInputBusyReads(board.Keyboard.InputBusyReads);
    kbc_.SetMouseAnswers(board.Keyboard.MouseAnswers);
    for (std::uint8_t byte : board.Keyboard.Pending) {
        kbc_.QueueKeyboardByte(byte);
    }
    sideband_->SetStuckBusy(board.Sideband.NeverCompletes);
    sideband_->SetBusyReads(board.Sideband.BusyReads);
    if (board.PmTimerFrozen) {
        platform_.Timer().SetTicksPerRead(0);
    }
    rtc_.SetTime(board.Time);
    rtc_.FailGetTime(board.GetTimeFails ? EFI_DEVICE_ERROR : EFI_SUCCESS);
}

} // namespace host
