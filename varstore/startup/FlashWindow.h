// The memory-space region that decodes to the flash part holding the main
// store. The image update interface accepts new store locations only inside
// it, so that a caller cannot point the driver's flash writes at another
// device.
#pragma once

#include "platform/BaseTypes.h"

// Length value of a window that has not been asked for yet.
inline constexpr UINT64 FLASH_WINDOW_NOT_QUERIED = 1;

struct FlashWindow {
    UINT64 Base;
    UINT64 Length; // 0: unknown; FLASH_WINDOW_NOT_QUERIED: not asked yet
};

// Whether [Address, Address + Size) lies inside the window, without overflow.
inline bool FlashWindowHolds(const FlashWindow& Window, UINT64 Address, UINT64 Size)
{
    if (Window.Base == 0 || Window.Length == 0 || Window.Length == FLASH_WINDOW_NOT_QUERIED) {
        return false;
    }
    if (Address + Size < Address || Window.Base + Window.Length < Window.Base) {
        return false;
    }
    return Address >= Window.Base && Address + Size <= Window.Base + Window.Length;
}
