// The board's 8042 keyboard controller at ports 0x60 (data) and 0x64
// (status on read, command on write), with a PS/2 keyboard and mouse.
//
// Status bit 0 says a byte waits in the output buffer, bit 1 that the
// controller has not yet taken the last byte written (input buffer full),
// bit 2 is the system flag, bit 5 says the waiting byte came from the
// auxiliary (mouse) port. Commands the model knows: 0x20 read and 0x60
// write the command byte, 0xA7/0xA8 disable/enable the auxiliary port, 0xD4
// send the next data byte to the mouse. A data byte with no command pending
// goes to the keyboard. Keyboard and mouse answer every byte with the
// acknowledgement 0xFA; 0xED (Set LEDs) takes the LED byte that follows;
// 0xF4 to the mouse enables its reporting.
//
// Modes for the fault cases: no controller at all (both ports read 0xFF,
// writes are lost), and a controller whose input buffer never empties.
// InputBusyReads makes the input buffer stay full for that many status
// reads after each write, as a slow controller does. A board without a
// mouse (or with one that has died) takes the bytes sent to the auxiliary
// device and never answers them.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "host/platform/IoBus.h"

namespace host {

class KeyboardController : public IoDevice {
public:
    static constexpr std::uint8_t Ack = 0xFA;

    enum class Mode { Present, Absent, StuckBusy };

    void AttachTo(IoBus& bus);

    std::uint32_t Read(IoSpace space, std::uint64_t address, unsigned width) override;
    void Write(IoSpace space, std::uint64_t address, unsigned width, std::uint32_t value) override;

    void SetMode(Mode mode) { mode_ = mode; }
    Mode GetMode() const { return mode_; }
    void SetInputBusyReads(unsigned reads) { inputBusyReads_ = reads; }
    void SetMouseAnswers(bool answers) { mouseAnswers_ = answers; }
    // A byte the keyboard sent (a key press), waiting in the output buffer.
    void QueueKeyboardByte(std::uint8_t value) { output_.push_back({value, false}); }

    std::uint8_t Status() const;
    std::uint8_t CommandByte() const { return commandByte_; }
    bool AuxEnabled() const { return auxEnabled_; }
    bool MouseReporting() const { return mouseReporting_; }
    // The keyboard's LED byte from the last Set LEDs command (bit 0 scroll,
    // 1 num, 2 caps lock); 0xFF before any.
    std::uint8_t KeyboardLeds() const { return leds_; }
    std::size_t OutputPending() const { return output_.size(); }

private:
    struct OutputByte {
        std::uint8_t Value;
        bool FromAux;
    };
    void Command(std::uint8_t command);
    void Data(std::uint8_t value);
    void Respond(std::uint8_t value, bool fromAux);

    Mode mode_ = Mode::Present;
    unsigned inputBusyReads_ = 0;
    unsigned busyLeft_ = 0;
    std::deque<OutputByte> output_;
    std::uint8_t lastOutput_ = 0;
    std::uint8_t commandByte_ = 0x45; // keyboard interrupt, system flag, translation
    std::uint8_t pendingCommand_ = 0; // 0x60 or 0xD4 awaiting its data byte
    bool auxEnabled_ = false;
    bool mouseAnswers_ = true;
    bool keyboardAwaitsLeds_ = false;
    bool mouseReporting_ = false;
    std::uint8_t leds_ = 0xFF;
};

} // namespace host
