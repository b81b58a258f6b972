// The two store copies of the reference board's flash part as the firmware
// sees them before it loads one: each copy's header state and which copy it
// takes as current (the choice of the flash store's Reload).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace host {

struct StoreCopyView {
    const char* Name = "";              // "main" or "backup": its place in the layout
    uint64_t Address = 0;               // flash address of its first byte
    std::span<const uint8_t> Bytes;
    bool Signature = false;             // "_FVH" at 0x28
    uint32_t HeaderSize = 0;            // 0: no firmware-volume header the driver accepts
    uint8_t State = 0;                  // complemented file State byte; 0x20 without a header
    bool Usable = false;                // data valid and no invalidating bit
};

struct StoreCopies {
    StoreCopyView Main;
    StoreCopyView Backup;
    // Which copy the firmware loads. Kept as a choice, not a pointer, so that
    // the result stays right when it is copied or moved.
    enum class Choice { None, Main, Backup } Chosen = Choice::None;

    // The copy the firmware loads; null when neither is usable (it resets the store).
    const StoreCopyView* Current() const
    {
        return Chosen == Choice::Main ? &Main : Chosen == Choice::Backup ? &Backup : nullptr;
    }
};

// The copies inside a whole 16 MiB flash part (offset 0 at the part's base).
StoreCopies InspectStoreCopies(std::span<const uint8_t> part);

// "current" (0x0F), "valid, not yet marked" (0x07), "new, data not valid"
// (0x03), "retired" (0x1F), "no header", or the value in hex.
std::string CopyStateName(uint8_t state);

} // namespace host
