// Where things live in the reference board's SPI flash.
//
// The board carries one 16 MiB (128 Mbit) SPI NOR part, decoded by the chipset
// into the top 16 MiB below 4 GiB, so that the boot block, which holds the
// reset vector, ends at 0xFFFFFFFF:
//
//   0xFF000000  +-------------------------------+  flash window (whole part)
//               | descriptor, other regions,    |
//               | main firmware volumes         |
//   0xFFE80000  +-------------------------------+  NVRAM region
//               | main variable store  256 KiB  |
//   0xFFEC0000  +-------------------------------+
//               | backup store copy    256 KiB  |
//   0xFFF00000  +-------------------------------+
//               | boot block             1 MiB  |  reset vector, pre-memory phase
//   0xFFFFFFFF  +-------------------------------+
//
// The two store copies are equal in size and each starts on an erase-sector
// boundary, so that erasing one never touches the other. A board image ships
// the main copy formatted and the backup copy erased (see StoreCopyFormat.h).
#pragma once

#include <cstdint>

#include "host/image/NvarLayout.h"

namespace host {

struct FlashRegion {
    uint64_t Base;
    uint64_t Size;
    constexpr uint64_t End() const { return Base + Size; }
    constexpr bool Holds(const FlashRegion& other) const { return other.Base >= Base && other.End() <= End(); }
};

inline constexpr uint64_t kFlashSectorSize = 0x1000;

// The memory-space region the chipset decodes to the flash part.
inline constexpr FlashRegion kFlashWindow = {0xFF000000, 0x01000000};
inline constexpr FlashRegion kBootBlock = {0xFFF00000, 0x00100000};
inline constexpr FlashRegion kMainStore = {0xFFE80000, 0x00040000};
inline constexpr FlashRegion kBackupStore = {0xFFEC0000, 0x00040000};
// Both store copies: the range the variable driver erases and programs.
inline constexpr FlashRegion kNvramRegion = {kMainStore.Base, kMainStore.Size + kBackupStore.Size};

// The smaller part most tests simulate: 2 MiB ending at 4 GiB, which still
// holds both store copies and the boot block at their board addresses.
inline constexpr FlashRegion kTestPart = {0xFFE00000, 0x00200000};

// A store copy starts with the firmware-volume header and the store file's
// FFS header; the records follow. The file's State byte is the last byte of
// the FFS header (its offset 23).
inline constexpr uint64_t kStoreCopyHeaderSize = layout::kFvHeaderLength + layout::kFfsHeaderSize;
inline constexpr uint64_t kStoreCopyStateOffset = layout::kFvHeaderLength + layout::kFfsOffsetState;

static_assert(kFlashWindow.End() == 0x100000000ull, "the part ends at 4 GiB");
static_assert(kBootBlock.End() == kFlashWindow.End(), "the boot block holds the reset vector");
static_assert(kMainStore.Size == kBackupStore.Size, "the copies take turns: equal sizes");
static_assert(kMainStore.End() == kBackupStore.Base && kBackupStore.End() == kBootBlock.Base);
static_assert(kNvramRegion.Holds(kMainStore) && kNvramRegion.Holds(kBackupStore));
static_assert(kFlashWindow.Holds(kNvramRegion) && kFlashWindow.Holds(kBootBlock));
static_assert(kTestPart.End() == kFlashWindow.End() && kTestPart.Holds(kNvramRegion) && kTestPart.Holds(kBootBlock));
static_assert(kMainStore.Base % kFlashSectorSize == 0 && kMainStore.Size % kFlashSectorSize == 0);
static_assert(kBackupStore.Base % kFlashSectorSize == 0 && kBackupStore.Size % kFlashSectorSize == 0);

} // namespace host
