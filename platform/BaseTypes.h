// UEFI base types as the UEFI specification spells them, for an x86-64 target.
#pragma once

// The C headers, not <cstddef>/<cstdint>: a freestanding PE build has no C++
// library headers, only the compiler's own.
#include <stddef.h>
#include <stdint.h>

// Every function called through a table between the drivers, the platform
// and their peers uses the UEFI x64 calling convention (the Microsoft one),
// on the simulated board as on a real one: a function of the wrong shape in
// a table is then a compile error, not a corrupted stack on the board.
#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT8 = int8_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINTN = uint64_t;
using INTN = int64_t;
using BOOLEAN = uint8_t;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

using EFI_STATUS = UINTN;
using EFI_HANDLE = VOID*;
using EFI_EVENT = VOID*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = UINT64;

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

static_assert(sizeof(CHAR16) == 2, "UCS-2 characters are 16 bits");
static_assert(sizeof(VOID*) == 8, "the drivers target x86-64");
