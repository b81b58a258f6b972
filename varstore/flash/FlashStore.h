// The flash interface of the main non-volatile store, and the helpers of its
// two-copy update protocol.
//
// Flash holds two copies of the store: the active one, which the memory
// image mirrors, and a backup. They are told apart by the State byte of their
// file headers, stored inverted (erase polarity 1), so that every state step
// only clears bits. A whole-store rewrite erases the other copy, writes its
// header as "not yet valid" (0x03), switches over, writes the new content,
// retires the old copy (0x1F) and finally validates the new one (0x0F): a
// reset at any point leaves exactly one copy that the choice rule prefers.
#pragma once

#include "platform/FlashAccess.h"
#include "platform/Platform.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/flash/StoreInterface.h"
#include "varstore/store/PhaseFlags.h"

// The slots have the fixed StoreInterface signatures, so what they need of
// the driver instance is handed to the interface when it is set up: the
// scratch pool the partial-block erase keeps its edges in, the phase (no
// failure is reported once the operating system runs) and the platform
// whose status-code service reports.
struct FlashStoreInterface {
    StoreInterface Ops;                 // must stay first: the slots receive &Ops
    UINT64 BackupCopy;                  // flash address of the second copy, 0 = none
    INT64 CopyDelta;                    // ActiveCopy - image base
    UINT64 ActiveCopy;                  // flash address of the copy the image mirrors
    FLASH_ACCESS_SERVICE* Flash;
    UINTN ImageSize;                    // size of the mirrored image, bounds header reads
    ScratchPool* Scratch;
    const PhaseFlags* Phase;
    const PlatformContext* Platform;
};

// Complemented copy state reported for a copy without a usable header.
inline constexpr UINT8 COPY_STATE_NO_HEADER = 0x20;
inline constexpr UINT8 COPY_STATE_VALID_UNMARKED = 0x07;
inline constexpr UINT8 COPY_STATE_NEW = 0x03; // a rewrite whose data are not yet valid
inline constexpr UINT8 RAW_STATE_NEW_COPY = 0xFC;   // state 0x03
inline constexpr UINT8 RAW_STATE_CURRENT = 0xF0;    // state 0x0F
inline constexpr UINTN FLASH_BLOCK_SIZE = 4096;

// Sets up the flash interface from its constant template. Scratch, Phase and
// Platform are the instance's own and outlive the interface.
void InitFlashStoreInterface(FlashStoreInterface* Interface, ScratchPool* Scratch, const PhaseFlags* Phase,
                             const PlatformContext* Platform, FLASH_ACCESS_SERVICE* Flash, UINT64 ActiveCopy,
                             UINT64 BackupCopy);

// Programs Size bytes through the interface's flash service; a failure is
// reported (before the operating system runs) and answered FALSE.
BOOLEAN FlashWriteChecked(const FlashStoreInterface& Flash, UINT64 Address, UINTN Size, const VOID* Buffer);

// Erases a flash range whose ends need not be block-aligned, keeping the
// bytes of the partial blocks at both ends in a scratch slot.
BOOLEAN EraseFlashRange(const FlashStoreInterface& Flash, UINT64 Address, UINTN Size);

// Whether the image carries a valid store header; with Repair, rebuilds it
// in the image (only) and reports false.
BOOLEAN EnsureStoreHeader(UINT8* Image, UINTN Size, BOOLEAN Repair);

// The image's State byte and the raw value that adds StateBits to it.
[[nodiscard]] EFI_STATUS StateByteUpdate(UINT8* Image, UINTN ImageSize, UINT8 StateBits, UINT8** StateByte,
                                         UINT8* RawValue);

// The complemented state of a flash copy, COPY_STATE_NO_HEADER when unreadable.
UINT8 ReadCopyState(FLASH_ACCESS_SERVICE* Flash, UINT64 CopyAddress, UINTN StateOffset);

// Whether the main copy is to be current; BackupUsable tells whether the
// backup could be.
// Whether a copy in this (complemented) state holds valid data.
BOOLEAN IsUsableCopyState(UINT8 State);
BOOLEAN PreferCopy(UINT8 MainState, UINT8 BackupState, BOOLEAN* BackupUsable);
