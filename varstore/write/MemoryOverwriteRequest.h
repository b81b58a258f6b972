// Memory overwrite request control.
//
// The operating system asks the firmware to clear memory at the next boot
// through "MemoryOverwriteRequestControl", and protects that request with
// "MemoryOverwriteRequestControlLock": written 1 it locks the request until
// reset, written with an 8-byte key it locks it until the same key is
// written again. Once the platform is locked, every SetVariable passes the
// filter here first (MemoryOverwriteRequestFilter, declared with the write
// path in SetVariable.h).
//
// The key is a secret of the operating system: it stays in this state in
// SMRAM, is never copied into a store or reported anywhere, and is wiped as
// soon as it has been used once, right or wrong.
#pragma once

#include "platform/BoardIo.h"
#include "platform/Guid.h"
#include "platform/Platform.h"
#include "platform/Status.h"
#include "varstore/store/PhaseFlags.h"
#include "varstore/write/Mirror.h"

struct StoreContext;
struct FlashContext;
struct WriteContext;

// {E20939BE-32D4-41BE-A150-897F85D49829}
inline constexpr EFI_GUID MEMORY_ONLY_RESET_CONTROL_GUID = {
    0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};
// {BB983CCF-151D-40E1-A07B-4A17BE168292}
inline constexpr EFI_GUID MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID = {
    0xBB983CCF, 0x151D, 0x40E1, {0xA0, 0x7B, 0x4A, 0x17, 0xBE, 0x16, 0x82, 0x92}};

// Both variables: one byte, non-volatile, boot-service and runtime access.
inline constexpr UINT32 MOR_VARIABLE_ATTRIBUTES = 0x07;

// Values of the lock variable.
inline constexpr UINT8 MOR_LOCK_UNLOCKED = 0;
inline constexpr UINT8 MOR_LOCK_WITHOUT_KEY = 1;
inline constexpr UINT8 MOR_LOCK_WITH_KEY = 2;
inline constexpr UINTN MOR_LOCK_KEY_SIZE = 8;

// Bits of the request variable: clear memory, and (only with it) disable the
// automatic detection of an orderly shutdown.
inline constexpr UINT8 MOR_CLEAR_MEMORY = 0x01;
inline constexpr UINT8 MOR_DISABLE_AUTO_DETECT = 0x10;

// SMRAM state; all zero at load.
struct MemoryOverwriteState {
    BOOLEAN FilterActive;                 // set by the ready-to-lock handler
    BOOLEAN Locked;                       // the lock is on
    UINT8 LockKey[MOR_LOCK_KEY_SIZE];     // key of a keyed lock; all zero: none
};

// Start-up: filter off, unlocked, no key.
void InitMemoryOverwriteState(MemoryOverwriteState& State);

// The variables at the SMM ready-to-lock point, before the filter is turned
// on: writes the lock variable 0 and creates the request variable (0) when
// it is missing.
void ResetMemoryOverwriteVariables(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                   const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                                   const BOARD_IO* Io);
