#include "host/board/SleepBoard.h"

#include "host/board/PciTopology.h"

namespace host {

const char* const kReferencePciTopology = R"(# The reference desktop board.
00:00.0 device id=8086:3e30 class=060000             # host bridge
00:01.0 bridge secondary=01 pm=40 pme-d3cold multi    # root port 1: a bridge behind it
00:01.1 bridge secondary=03 pm=40 pme-d3cold          # root port 2: on-board network
00:01.2 bridge secondary=04 pm=40 pme-d3cold          # root port 3: empty slot
00:02.0 device id=8086:3e92 class=030000 pm=d0        # integrated graphics
00:14.0 device id=8086:a36d class=0c0330 pm=70 pme-d3cold pme-status  # USB controller
00:1f.0 device id=8086:a305 class=060100 multi        # LPC bridge
00:1f.3 device id=8086:a348 class=040300 pm=50 pme-d3cold             # audio
00:1f.4 device id=8086:a323 class=0c0500              # SMBus
01:00.0 bridge secondary=02 pm=80                     # PCIe switch port
02:00.0 device id=1b21:1242 class=0c0330 pm=80 pme-d3cold pme-enable  # add-in USB card
02:01.0 device id=144d:a808 class=010802 pm=80                      # NVMe disk, no PME from D3cold
03:00.0 device id=10ec:8168 class=020000 pm=40 pme-d3cold pme-status  # network controller
)";

namespace {

// Group 8 of the chipset's table: community 0x6C, 17 pads.
constexpr GpioGroupLayout PowerButtonGroupLayout = {0x6C,  0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0,
                                                    0x2E0, 0x110, 0x114, 0x700, 17};

} // namespace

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

    LoadPciTopology(pci_, options.PciTopology);
    sideband_ = static_cast<SidebandFunction*>(
        &pci_.Add(SidebandFunction::Location, std::make_unique<SidebandFunction>(gpio_)));
    gpio_.AddGroup(PowerButtonGroup, PowerButtonGroupLayout);
    gpio_.SetPadInput(PowerButtonGroup, PowerButtonPad, [this] { return button_.Read(); });

    rtc_.InstallInto(*platform.SmmRuntimeServices());
    rtc_.InstallInto(*platform.BootRuntimeServices());
    dispatch_.Install(platform, options.SxDispatch, options.PowerButtonDispatch);
    SetReferenceRegisters();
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

// Power-on values of the registers the sleep logic reads back.
void SleepBoard::SetReferenceRegisters()
{
    if (superIo_) {
        SuperIo& sio = *superIo_;
        sio.SetRegister(0x07, 0x30, 0x00);
        sio.SetRegister(0x07, 0xF4, 0x0C);
        sio.SetRegister(0x07, 0xF5, 0x08);
        sio.SetRegister(0x07, 0xF8, 0x00);
        sio.SetRegister(0x09, 0x2C, 0x60); // global register: both bits the S3 path clears
        sio.SetRegister(0x0A, 0xE0, 0x81);
        sio.SetRegister(0x0A, 0xE3, 0x00);
        sio.SetRegister(0x0A, 0xE4, 0x40);
        sio.SetRegister(0x0A, 0xE6, 0x80);
        sio.SetRegister(0x0A, 0xE7, 0x00);
        sio.SetRegister(0x12, 0xE4, 0x02);
    }
    // PM1: power button status pending, PCI Express wake disabled until the
    // OS says otherwise; GPE3 bits 9, 11 and 13 raised.
    acpi_.RaisePm1Status(0x0100);
    acpi_.SetPm1Enable(0x0100);
    acpi_.RaiseGpeStatus(3, 0x00002A00);
    chipsetPm_.SetRegister(0, 0x00000000);
    chipsetPm_.SetRegister(1, 0x00000000);

    // The power-button pad: native function 1, receive on, transmit off,
    // reset on RSMRST (reset code 1), 20k pull-up; owned by the host,
    // ACPI-driven, its configuration locked by the firmware.
    constexpr std::uint8_t port = PowerButtonPort;
    gpio_.SetRegister(port, 0x730, 0x40000500);
    gpio_.SetRegister(port, 0x734, 0x00003000);
    gpio_.SetRegister(port, 0x738, 0x00000000);
    gpio_.SetRegister(port, 0x0A0, 0x00000000);
    gpio_.SetRegister(port, 0x110, 0x00000008);
    gpio_.SetRegister(port, 0x114, 0x00000000);
}

} // namespace host
