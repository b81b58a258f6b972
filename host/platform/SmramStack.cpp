#include "host/platform/SmramStack.h"

#include <ucontext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "host/platform/AddressSanitizer.h"

namespace host {

namespace {

// What the switch hands the code on the SMRAM stack; one run at a time.
struct Switch {
    const std::function<void()>* Body;
    std::exception_ptr Thrown;
    ucontext_t Caller;
    const void* CallerBottom;
    std::size_t CallerSize;
};
thread_local Switch* current = nullptr;

void OnSmramStack()
{
    Switch& s = *current;
#ifdef HOST_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &s.CallerBottom, &s.CallerSize);
#endif
    try {
        (*s.Body)();
    } catch (...) {
        s.Thrown = std::current_exception();
    }
#ifdef HOST_ASAN
    // This context ends here: no fake stack of it to keep.
    __sanitizer_start_switch_fiber(nullptr, s.CallerBottom, s.CallerSize);
#endif
}

} // namespace

SmramStack::SmramStack(SmramArena& smram, std::size_t size) : smram_(smram), size_(size)
{
    EFI_PHYSICAL_ADDRESS pages = 0;
    if (smram_.AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, size_ / EFI_PAGE_SIZE, &pages) != EFI_SUCCESS) {
        throw std::bad_alloc();
    }
    base_ = reinterpret_cast<std::uint8_t*>(pages);
    std::memset(base_, FillByte, size_);
}

SmramStack::~SmramStack()
{
    UnpoisonRegion(base_, size_);
    (void)smram_.FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(base_), size_ / EFI_PAGE_SIZE);
}

void SmramStack::Run(const std::function<void()>& body)
{
    if (current != nullptr) {
        body(); // already on the stack: an SMI raised from SMM code
        return;
    }
    std::memset(base_, FillByte, size_);
    Switch s{&body, nullptr, {}, nullptr, 0};
    ucontext_t callee;
    getcontext(&callee);
    callee.uc_stack.ss_sp = base_;
    callee.uc_stack.ss_size = size_;
    callee.uc_link = &s.Caller;
    makecontext(&callee, OnSmramStack, 0);
    current = &s;
#ifdef HOST_ASAN
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, base_, size_);
#endif
    swapcontext(&s.Caller, &callee);
#ifdef HOST_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
    // Frames that ended on the other stack may leave their red zones behind.
    UnpoisonRegion(base_, size_);
    current = nullptr;
    const std::uint8_t* lowest = base_;
    if (std::any_of(lowest, lowest + EFI_PAGE_SIZE, [](std::uint8_t b) { return b != FillByte; })) {
        std::fprintf(stderr, "SmramStack: a run reached the lowest page of its %zu-byte stack\n", size_);
        std::abort();
    }
    if (s.Thrown) {
        std::rethrow_exception(s.Thrown);
    }
}

bool SmramStack::Holds(std::span<const std::uint8_t> bytes) const
{
    const std::uint8_t* begin = base_;
    const std::uint8_t* end = base_ + size_;
    return std::search(begin, end, bytes.begin(), bytes.end()) != end;
}

} // namespace host
