#include "host/board/BoardDescription.h"

#include "host/board/ReferenceBoard.h"

namespace host {

namespace {

std::vector<std::uint8_t> Image(std::size_t size, const std::vector<SetupByteValue>& bytes)
{
    std::vector<std::uint8_t> data(size, 0);
    for (const SetupByteValue& b : bytes) {
        data.at(b.Offset) = b.Value;
    }
    return data;
}

// The reference desktop: host bridge, three root ports of device 1 (one with
// a switch-like bridge and two endpoints behind it, one with a network
// controller that wakes from D3cold, one empty), the USB controller at
// device 0x14, a multi-function device 0x1F (LPC, the sideband function,
// audio, SMBus) and a graphics endpoint.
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

BoardDescription MakeReference()
{
    BoardDescription board;
    board.Description = "The reference desktop board";
    board.PciTopology = kReferencePciTopology;
    // Power-on values of the registers the sleep logic reads back.
    board.SuperIo = {
        {0x07, 0x30, 0x00}, {0x07, 0xF4, 0x0C}, {0x07, 0xF5, 0x08}, {0x07, 0xF8, 0x00},
        {0x09, 0x2C, 0x60}, // global register: both bits the S3 path clears
        {0x0A, 0xE0, 0x81}, {0x0A, 0xE3, 0x00}, {0x0A, 0xE4, 0x40}, {0x0A, 0xE6, 0x80},
        {0x0A, 0xE7, 0x00}, {0x12, 0xE4, 0x02},
    };
    // PM1: power button status pending, PCI Express wake disabled until the
    // OS says otherwise; GPE3 bits 9, 11 and 13 raised.
    board.Pm1Status = 0x0100;
    board.Pm1Enable = 0x0100;
    board.GpeStatus[3] = 0x00002A00;
    // The power-button pad (community 0x6C, pad 3 of group 8): native
    // function 1, receive on, transmit off, reset on RSMRST (reset code 1),
    // 20k pull-up; owned by the host, ACPI-driven, its configuration locked
    // by the firmware.
    board.Gpio = {
        {0x6C, 0x730, 0x40000500}, {0x6C, 0x734, 0x00003000}, {0x6C, 0x738, 0x00000000},
        {0x6C, 0x0A0, 0x00000000}, {0x6C, 0x110, 0x00000008}, {0x6C, 0x114, 0x00000000},
    };
    for (const reference_board::SetupByte& b : reference_board::kSetupBytes) {
        board.Setup.push_back({b.Offset, b.Value});
    }
    board.SetupLedData = {{reference_board::kS3LedMode.Offset, reference_board::kS3LedMode.Value}};
    return board;
}

} // namespace

std::vector<std::uint8_t> BoardDescription::SetupData() const { return Image(reference_board::kSetupSize, Setup); }

std::vector<std::uint8_t> BoardDescription::SetupLedDataBytes() const
{
    return Image(reference_board::kSetupLedDataSize, SetupLedData);
}

const BoardDescription& ReferenceBoardDescription()
{
    static const BoardDescription reference = MakeReference();
    return reference;
}

} // namespace host
