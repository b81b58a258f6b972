// The devices SleepPrepSmm drives, assembled on a HostPlatform's I/O bus as
// a board description (the reference board's by default) has them: the Super I/O chip, the keyboard
// controller, the ACPI PM1/GPE block, PCI Express configuration space with
// a topology, the chipset power-management registers, the GPIO community
// with the sideband message function, the power button on its pad, the RTC
// behind GetTime/SetWakeupTime, and the Sx and power-button dispatchers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/board/AcpiPmBlock.h"
#include "host/board/BoardDescription.h"
#include "host/board/ChipsetPmRegisters.h"
#include "host/board/GpioCommunity.h"
#include "host/board/KeyboardController.h"
#include "host/board/PciConfigSpace.h"
#include "host/board/Rtc.h"
#include "host/board/SidebandFunction.h"
#include "host/board/SleepDispatch.h"
#include "host/board/SuperIo.h"
#include "host/platform/HostPlatform.h"

namespace host {

struct SleepBoardOptions {
    BoardDescription Board = ReferenceBoardDescription();
    bool AttachSuperIo = true; // a board that has its own chip model passes false
    bool SxDispatch = true;
    bool PowerButtonDispatch = true;
};

// The power button: pressed at PressPowerButton, released once the PM timer
// has advanced by the hold time (never, for a button held down for good).
class PowerButton {
public:
    explicit PowerButton(const PmTimer& timer) : timer_(timer) {}
    void Press(std::uint64_t holdTicks)
    {
        pressedAt_ = timer_.Elapsed();
        hold_ = holdTicks;
        pressed_ = true;
        lastRead_.reset();
    }
    void HoldForever() { Press(UINT64_MAX); }
    // The pad reads high (1) when the button is up.
    bool Released() const { return !pressed_ || timer_.Elapsed() - pressedAt_ >= hold_; }
    // A read of the pad's input state: Released(), remembered.
    bool Read() { return *(lastRead_ = Released()); }
    // What the last read of the pad since Press() showed (true: up).
    std::optional<bool> LastRead() const { return lastRead_; }

private:
    const PmTimer& timer_;
    std::uint64_t pressedAt_ = 0;
    std::uint64_t hold_ = 0;
    bool pressed_ = false;
    std::optional<bool> lastRead_;
};

class SleepBoard {
public:
    // The power button's pad: pad 3 of group 8 (community 0x6C).
    static constexpr unsigned PowerButtonGroup = 8;
    static constexpr unsigned PowerButtonPad = 3;
    static constexpr std::uint8_t PowerButtonPort = 0x6C;

    SleepBoard(HostPlatform& platform, const SleepBoardOptions& options = {});
    ~SleepBoard();
    SleepBoard(const SleepBoard&) = delete;
    SleepBoard& operator=(const SleepBoard&) = delete;

    HostPlatform& Platform() { return platform_; }
    SuperIo& Sio() { return *superIo_; }
    bool HasSuperIo() const { return superIo_ != nullptr; }
    KeyboardController& Kbc() { return kbc_; }
    AcpiPmBlock& AcpiPm() { return acpi_; }
    PciConfigSpace& Pci() { return pci_; }
    ChipsetPmRegisters& ChipsetPm() { return chipsetPm_; }
    GpioCommunity& Gpio() { return gpio_; }
    SidebandFunction& Sideband() { return *sideband_; }
    Rtc& Clock() { return rtc_; }
    SleepDispatch& Dispatch() { return dispatch_; }
    PowerButton& Button() { return button_; }

    // The absolute address of a private register of the power button's community.
    static std::uint64_t PowerButtonRegister(std::uint32_t offset);

private:
    void Apply(const BoardDescription& board);

    HostPlatform& platform_;
    std::unique_ptr<SuperIo> superIo_;
    KeyboardController kbc_;
    AcpiPmBlock acpi_;
    PciConfigSpace pci_;
    ChipsetPmRegisters chipsetPm_;
    GpioCommunity gpio_;
    SidebandFunction* sideband_ = nullptr;
    Rtc rtc_;
    SleepDispatch dispatch_;
    PowerButton button_;
};

} // namespace host
