#include "host/board/IoDelayPort.h"

namespace host {

std::uint32_t IoDelayPort::Read(IoSpace, std::uint64_t, unsigned)
{
    ++reads_;
    return 0xFFFFFFFFu; // the bus cuts it to the access width
}

void IoDelayPort::Write(IoSpace, std::uint64_t, unsigned, std::uint32_t value) { writes_.push_back(value); }

void IoDelayPort::Clear()
{
    writes_.clear();
    reads_ = 0;
}

} // namespace host
