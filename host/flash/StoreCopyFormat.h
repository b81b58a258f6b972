// A store copy as a board's firmware image ships it.
//
// The copy is a firmware volume (PI: zero vector, EFI_FIRMWARE_FILE_SYSTEM2_GUID,
// FvLength = copy size, "_FVH", attributes, HeaderLength 0x48 with its 16-bit
// checksum, no extension header, revision 2, block map (size / 4096, 4096)
// then (0, 0)) holding one raw FFS file {CEF5B9A3-476D-497F-9FDC-E98143E0422C}
// at 0x48 that runs to the end of the volume. The file's attributes do not ask
// for a data checksum (the records change in place), so its data checksum is
// the fixed 0xAA and its header checksum makes the header sum to zero. Every
// byte behind the 0x60-byte header is erased.
//
// The header bytes come from the store image builder's FlashStoreHeader
// (host/image), which tests already pin to the PI layout; this file only
// places a copy in the part.
#pragma once

#include <cstdint>
#include <vector>

#include "host/flash/FlashLayout.h"
#include "host/flash/SpiFlash.h"
#include "host/image/NvarLayout.h"

namespace host {

// File state bits (before the inversion flash applies) of a freshly flashed
// copy: header and data valid, not yet marked current by the driver. Its
// State byte reads 0xF8.
inline constexpr uint8_t kFreshCopyFileState = layout::kFileStateDataValid;

// The size bytes of a fresh copy.
std::vector<uint8_t> FreshStoreCopy(uint64_t size, uint8_t fileState = kFreshCopyFileState);

// Puts a fresh copy into region of the part, as the factory programmer does
// (no write enable, no counters).
void FormatStoreCopy(SpiFlash& flash, const FlashRegion& region, uint8_t fileState = kFreshCopyFileState);

// The reference board straight from the factory: the main copy formatted,
// the backup copy erased.
void FormatReferenceBoardStores(SpiFlash& flash);

} // namespace host
