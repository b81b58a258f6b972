// What makes one board differ from another for the sleep driver: its PCI
// topology, the power-on values of the registers the driver reads back,
// how its keyboard controller, sideband function, PM timer and RTC behave,
// and the setup bytes it ships with. SleepBoard builds its device models
// from a description; the reference desktop is one (ReferenceBoardDescription).
// BoardDescriptionJson.h reads and writes the board file form of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/board/KeyboardController.h"
#include "platform/BootServices.h"

namespace host {

struct SioRegisterValue {
    std::uint8_t Ldn; // ignored for the global registers below 0x30
    std::uint8_t Register;
    std::uint8_t Value;
};

// A private register of the chipset (GPIO pads, ownership, locks).
struct PrivateRegisterValue {
    std::uint8_t PortId;
    std::uint32_t Offset;
    std::uint32_t Value;
};

struct SetupByteValue {
    std::size_t Offset;
    std::uint8_t Value;
};

struct BoardDescription {
    std::string Description; // what board this is, for people

    // One PCI function per line, in the format of PciTopology.h.
    std::string PciTopology;

    // Registers not named start at 0.
    std::vector<SioRegisterValue> SuperIo;
    std::uint16_t Pm1Status = 0;
    std::uint16_t Pm1Enable = 0;
    std::array<std::uint32_t, 4> GpeStatus{};
    std::array<std::uint32_t, 4> GpeEnable{};
    std::array<std::uint32_t, 2> ChipsetPm{}; // 0xFE001020, 0xFE001024
    std::vector<PrivateRegisterValue> Gpio;

    struct KeyboardBehaviour {
        KeyboardController::Mode Mode = KeyboardController::Mode::Present;
        unsigned InputBusyReads = 0;           // status reads the input buffer stays full after a write
        std::vector<std::uint8_t> Pending;     // bytes waiting in the output buffer at power-on
        bool MouseAnswers = true;              // false: no mouse on the auxiliary port
    } Keyboard;

    struct SidebandBehaviour {
        bool NeverCompletes = false; // the busy bit stays set for ever
        unsigned BusyReads = 0;      // status reads a message stays busy
    } Sideband;

    bool PmTimerFrozen = false; // the counter never advances

    EFI_TIME Time{2026, 12, 23, 20, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
    bool GetTimeFails = false; // GetTime answers EFI_DEVICE_ERROR

    // The bytes of "Setup" and "SetupLedData" as the board ships them
    // (the firmware's defaults); all others are 0.
    std::vector<SetupByteValue> Setup;
    std::vector<SetupByteValue> SetupLedData;

    // The whole data of each variable.
    std::vector<std::uint8_t> SetupData() const;
    std::vector<std::uint8_t> SetupLedDataBytes() const;
};

// The reference desktop board (see ReferenceBoard.h for its setup bytes).
const BoardDescription& ReferenceBoardDescription();

} // namespace host
