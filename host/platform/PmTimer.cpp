/*
 * Each read takes the current count, then moves the wrapped counter and the unwrapped tick total
 * on by the same step.
 */
#include "host/platform/PmTimer.h"

namespace host {

PmTimer::PmTimer(std::uint32_t ticksPerRead, std::uint32_t start)
    : ticksPerRead_(ticksPerRead), counter_(start & ACPI_PM_TIMER_MASK)
{
}

std::uint32_t PmTimer::Read(IoSpace, std::uint64_t address, unsigned)
{
    // With the counter at 0x123456, a read at offset 1 shifts by 8 and gives 0x1234; an 8-bit read
    // keeps 0x34.
    std::uint32_t value = counter_ >> (8 * ((address - ACPI_PM_TIMER_PORT) & 3));
    counter_ = (counter_ + ticksPerRead_) & ACPI_PM_TIMER_MASK;
    elapsed_ += ticksPerRead_;
    ++reads_;
    return value;
}

} // namespace host
