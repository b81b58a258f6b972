// Port 0xED: an unused port that firmware writes to for a short, fixed bus
// delay (about a microsecond per access on an LPC bus). Nothing decodes it;
// the model keeps the written bytes so that tests can check the delays, and
// reads return the idle bus value 0xFF.
#pragma once

#include <cstdint>
#include <vector>

#include "host/platform/IoBus.h"

namespace host {

class IoDelayPort : public IoDevice {
public:
    static constexpr std::uint16_t Port = 0xED;

    void AttachTo(IoBus& bus) { bus.Attach(IoSpace::Port, Port, 1, *this); }

    std::uint32_t Read(IoSpace space, std::uint64_t address, unsigned width) override;
    void Write(IoSpace space, std::uint64_t address, unsigned width, std::uint32_t value) override;

    // Every value written, in order (cut to the access width).
    const std::vector<std::uint32_t>& Writes() const { return writes_; }
    std::size_t WriteCount() const { return writes_.size(); }
    std::uint64_t ReadCount() const { return reads_; }
    void Clear();

private:
    std::vector<std::uint32_t> writes_;
    std::uint64_t reads_ = 0;
};

} // namespace host
