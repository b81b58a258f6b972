// HOST_ASAN is defined when the host code is built with AddressSanitizer,
// whose interface is then included; PoisonRegion and UnpoisonRegion mark
// memory as unusable or usable for it and do nothing in other builds.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_ASAN 1
#endif
#endif

#ifdef HOST_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace host {

inline void PoisonRegion(void* p, std::size_t size)
{
#ifdef HOST_ASAN
    __asan_poison_memory_region(p, size);
#else
    (void)p;
    (void)size;
#endif
}

inline void UnpoisonRegion(void* p, std::size_t size)
{
#ifdef HOST_ASAN
    __asan_unpoison_memory_region(p, size);
#else
    (void)p;
    (void)size;
#endif
}

} // namespace host
