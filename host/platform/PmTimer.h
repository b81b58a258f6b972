// The ACPI power-management timer: a 24-bit up-counter read at port 0x1808
// (32-bit reads, upper byte zero). Real time does not pass on the host, so
// the counter advances by a fixed number of ticks at every read; a wait on it
// ends after a known number of reads. The counter wraps at 2^24.
#pragma once

#include <cstdint>

#include "host/platform/IoBus.h"

namespace host {

class PmTimer : public IoDevice {
public:
    static constexpr std::uint32_t DefaultTicksPerRead = 1000;

    explicit PmTimer(std::uint32_t ticksPerRead = DefaultTicksPerRead, std::uint32_t start = 0);

    // Claims the four ports of the timer register.
    void AttachTo(IoBus& bus) { bus.Attach(IoSpace::Port, ACPI_PM_TIMER_PORT, 4, *this); }

    // A read returns the counter, then advances it. Narrower reads return the
    // addressed bytes of the register. The register ignores writes.
    std::uint32_t Read(IoSpace space, std::uint64_t address, unsigned width) override;
    void Write(IoSpace, std::uint64_t, unsigned, std::uint32_t) override {}

    std::uint32_t Counter() const { return counter_; }
    void SetCounter(std::uint32_t value) { counter_ = value & ACPI_PM_TIMER_MASK; }
    std::uint32_t TicksPerRead() const { return ticksPerRead_; }
    void SetTicksPerRead(std::uint32_t ticks) { ticksPerRead_ = ticks; }
    std::uint64_t ReadCount() const { return reads_; }
    // Ticks the counter has advanced since power-on, without the wrap: the
    // board's simulated time (3.579545 MHz).
    std::uint64_t Elapsed() const { return elapsed_; }

private:
    std::uint32_t ticksPerRead_;
    std::uint32_t counter_;
    std::uint64_t reads_ = 0;
    std::uint64_t elapsed_ = 0;
};

} // namespace host
