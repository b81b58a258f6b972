// Byte helpers for the drivers. Records inside store images and fields of
// wire messages are unaligned and little-endian: they are read and written
// through these memcpy-based helpers, never through casted pointers.
#pragma once

#include "platform/BaseTypes.h"

inline void CopyMem(void* dst, const void* src, UINTN size) { __builtin_memmove(dst, src, size); }
inline void SetMem(void* dst, UINTN size, UINT8 value) { __builtin_memset(dst, value, size); }
inline void ZeroMem(void* dst, UINTN size) { __builtin_memset(dst, 0, size); }
inline int CompareMem(const void* a, const void* b, UINTN size) { return __builtin_memcmp(a, b, size); }

// Clears a secret in a way the compiler cannot drop as a dead store, also
// right before the memory goes out of scope.
inline void SecureZeroMem(void* dst, UINTN size)
{
    volatile UINT8* p = static_cast<volatile UINT8*>(dst);
    for (UINTN i = 0; i < size; ++i) {
        p[i] = 0;
    }
}

// Equality of two secrets in a time that depends on Size only, not on where
// or whether the bytes differ.
inline bool ConstantTimeEqual(const void* a, const void* b, UINTN size)
{
    const volatile UINT8* x = static_cast<const volatile UINT8*>(a);
    const volatile UINT8* y = static_cast<const volatile UINT8*>(b);
    UINT8 difference = 0;
    for (UINTN i = 0; i < size; ++i) {
        difference = UINT8(difference | (x[i] ^ y[i]));
    }
    return difference == 0;
}

// Copies bytes in from memory outside SMRAM, which another processor may
// change at any time. The barrier names the copy, so the compiler cannot read
// a field from the source a second time instead of from the copy: every check
// then sees exactly the bytes that are used.
inline void CopyFromOutside(void* dst, const void* src, UINTN size)
{
    __builtin_memcpy(dst, src, size);
    __asm__ __volatile__("" : : "r"(dst) : "memory");
}

// x86-64 is little-endian, so a byte copy is the little-endian load.
template <typename T>
inline T LoadLe(const void* p)
{
    T value;
    __builtin_memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T>
inline void StoreLe(void* p, T value)
{
    __builtin_memcpy(p, &value, sizeof(T));
}

inline UINT16 Load16(const void* p) { return LoadLe<UINT16>(p); }
inline UINT32 Load32(const void* p) { return LoadLe<UINT32>(p); }
inline UINT64 Load64(const void* p) { return LoadLe<UINT64>(p); }
inline UINT32 Load24(const void* p)
{
    const UINT8* b = static_cast<const UINT8*>(p);
    return UINT32(b[0]) | (UINT32(b[1]) << 8) | (UINT32(b[2]) << 16);
}
inline void Store16(void* p, UINT16 v) { StoreLe(p, v); }
inline void Store32(void* p, UINT32 v) { StoreLe(p, v); }
inline void Store64(void* p, UINT64 v) { StoreLe(p, v); }
inline void Store24(void* p, UINT32 v)
{
    UINT8* b = static_cast<UINT8*>(p);
    b[0] = UINT8(v);
    b[1] = UINT8(v >> 8);
    b[2] = UINT8(v >> 16);
}

// Bytes from p up to end, 0 when p is not below end. Addresses are compared as
// integers so that bounds of hostile images never rely on pointer overflow.
inline UINTN BytesBetween(const void* p, const void* end)
{
    auto a = reinterpret_cast<UINTN>(p);
    auto b = reinterpret_cast<UINTN>(end);
    return a < b ? b - a : 0;
}
