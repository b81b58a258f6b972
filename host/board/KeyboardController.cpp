#include "host/board/KeyboardController.h"

namespace host {

namespace {
constexpr std::uint64_t DataPort = 0x60;
constexpr std::uint64_t StatusPort = 0x64;
constexpr std::size_t OutputCapacity = 16;
} // namespace

void KeyboardController::AttachTo(IoBus& bus)
{
    bus.Attach(IoSpace::Port, DataPort, 1, *this);
    bus.Attach(IoSpace::Port, StatusPort, 1, *this);
}

std::uint8_t KeyboardController::Status() const
{
    if (mode_ == Mode::Absent) {
        return 0xFF;
    }
    std::uint8_t status = 0x04; // system flag: self-test passed
    if (!output_.empty()) {
        status |= 0x01;
        if (output_.front().FromAux) {
            status |= 0x20;
        }
    }
    if (mode_ == Mode::StuckBusy || busyLeft_ > 0) {
        status |= 0x02;
    }
    return status;
}

std::uint32_t KeyboardController::Read(IoSpace, std::uint64_t address, unsigned)
{
    if (mode_ == Mode::Absent) {
        return 0xFF;
    }
    if (address == StatusPort) {
        std::uint8_t status = Status();
        // Counted down after the status is taken: with busyLeft_ at 2, two reads show busy and the
        // third does not.
        if (busyLeft_ > 0) {
            --busyLeft_;
        }
        return status;
    }
    if (!output_.empty()) {
        lastOutput_ = output_.front().Value;
        output_.pop_front();
    }
    // With the queue empty, the last byte read is returned again.
    return lastOutput_;
}

void KeyboardController::Write(IoSpace, std::uint64_t address, unsigned, std::uint32_t value)
{
    // A controller busy with the last byte drops the next one.
    if (mode_ != Mode::Present || busyLeft_ > 0) {
        return;
    }
    if (address == StatusPort) {
        Command(std::uint8_t(value));
    } else {
        Data(std::uint8_t(value));
    }
    busyLeft_ = inputBusyReads_;
}

void KeyboardController::Respond(std::uint8_t value, bool fromAux)
{
    // A full queue drops the new reply and keeps the older ones.
    if (output_.size() < OutputCapacity) {
        output_.push_back({value, fromAux});
    }
}

void KeyboardController::Command(std::uint8_t command)
{
    switch (command) {
    case 0x20: Respond(commandByte_, false); break;
    case 0x60:
    case 0xD4: pendingCommand_ = command; break;
    case 0xA7: auxEnabled_ = false; break;
    case 0xA8: auxEnabled_ = true; break;
    default: break;
    }
}

void KeyboardController::Data(std::uint8_t value)
{
    std::uint8_t pending = pendingCommand_;
    pendingCommand_ = 0;
    if (pending == 0x60) {
        commandByte_ = value;
        return;
    }
    if (pending == 0xD4) {
        if (!auxEnabled_ || !mouseAnswers_) {
            return; // the auxiliary port's clock is off, or no mouse hears it
        }
        if (value == 0xF4) {
            mouseReporting_ = true;
        } else if (value == 0xF5) {
            mouseReporting_ = false;
        }
        Respond(Ack, true);
        return;
    }
    if (keyboardAwaitsLeds_) {
        keyboardAwaitsLeds_ = false;
        leds_ = value & 0x07;
    } else if (value == 0xED) {
        keyboardAwaitsLeds_ = true;
    }
    Respond(Ack, false);
}

} // namespace host
