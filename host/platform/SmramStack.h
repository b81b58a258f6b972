// A stack in SMRAM, as the SMM core gives the SMI handlers on a real board:
// whatever a handler leaves in its frames stays in SMRAM after it returns,
// where a test can look for it (a password that was not wiped, say).
//
// Run() fills the stack with FillByte, switches the calling thread onto it
// (ucontext), calls the function and switches back; an exception the
// function throws is rethrown on the caller's stack. The stack is pages of
// the SMRAM arena, taken at construction and given back at destruction. A
// run that reached the lowest page of the stack aborts the program: the
// stack is too small for what ran on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "host/platform/SmramArena.h"

namespace host {

class SmramStack {
public:
    static constexpr std::size_t DefaultSize = std::size_t(512) << 10;
    static constexpr std::uint8_t FillByte = 0x5A;

    // Size is a multiple of EFI_PAGE_SIZE. Throws std::bad_alloc when the
    // arena has no room.
    explicit SmramStack(SmramArena& smram, std::size_t size = DefaultSize);
    ~SmramStack();
    SmramStack(const SmramStack&) = delete;
    SmramStack& operator=(const SmramStack&) = delete;

    void Run(const std::function<void()>& body);

    // The stack as the last run left it.
    std::span<const std::uint8_t> Bytes() const { return {base_, size_}; }
    bool Holds(std::span<const std::uint8_t> bytes) const;

private:
    SmramArena& smram_;
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace host
