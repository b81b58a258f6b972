// The chipset's sideband message function, function 1 of device 0x1F on bus
// 0, as a PCI function: software writes the target (port ID and offset), the
// data and the opcode, sets the busy/start bit of the status word at 0xD8,
// and reads the status until busy clears; bits 2:1 are then the response
// (0 success, 1 unsuccessful, 2 powered down, 3 multicast). Private-register
// reads (0x06) and writes (0x07) go to the GPIO community without its
// memory-write rules, which is the only way to change the pad locks.
//
// Fault modes: stuck busy (the busy bit reads 1 for ever), slow (busy for a
// number of status reads after a start), a fixed non-zero response (the
// message then does nothing), and one message, by its number, answered with
// a non-zero response while the others succeed (a transient fault).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/board/GpioCommunity.h"
#include "host/board/PciConfigSpace.h"

namespace host {

class SidebandFunction : public PciFunction {
public:
    static constexpr PciLocation Location = {0x00, 0x1F, 0x01};

    struct Message {
        std::uint8_t Opcode;
        std::uint8_t PortId;
        std::uint32_t Offset;
        std::uint32_t Data;
        std::uint8_t Response;
    };

    explicit SidebandFunction(GpioCommunity& gpio);

    std::uint32_t Read(std::uint32_t offset, unsigned width) override;
    void Write(std::uint32_t offset, unsigned width, std::uint32_t value) override;

    void SetStuckBusy(bool stuck) { stuckBusy_ = stuck; }
    void SetBusyReads(unsigned reads) { busyReads_ = reads; }
    void SetResponse(std::uint8_t response) { response_ = response & 3; }
    // Message number index (0 the first one completed from now) answers response.
    void FailMessage(std::size_t index, std::uint8_t response)
    {
        failIndex_ = messages_.size() + index;
        failResponse_ = response & 3;
    }

    const std::vector<Message>& Messages() const { return messages_; }

private:
    void Start();
    void Complete();

    GpioCommunity& gpio_;
    bool stuckBusy_ = false;
    unsigned busyReads_ = 0;
    unsigned busyLeft_ = 0;
    bool busy_ = false;
    std::uint8_t response_ = 0;
    std::size_t failIndex_ = SIZE_MAX;
    std::uint8_t failResponse_ = 0;
    std::vector<Message> messages_;
};

} // namespace host
