// The platform's flash-access service: reads, erases and programs the SPI
// flash part by its memory-mapped (physical) address. Found through an SMM
// protocol whose first member hands out the service table.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

struct FLASH_ACCESS_SERVICE {
    // On success Buffer holds the flash bytes.
    EFI_STATUS(EFIAPI* FlashRead)(UINTN Address, UINTN Size, VOID* Buffer);
    // On success every erase block that intersects the range reads 0xFF.
    EFI_STATUS(EFIAPI* FlashErase)(UINTN Address, UINTN Size);
    // Programs the bytes; programming only clears bits.
    EFI_STATUS(EFIAPI* FlashWrite)(UINTN Address, UINTN Size, VOID* Buffer);
    VOID* Reserved;
    // Must precede erases and writes; the caller's range is passed along.
    EFI_STATUS(EFIAPI* FlashWriteEnable)(UINTN Address, UINTN Size);
    EFI_STATUS(EFIAPI* FlashWriteDisable)(UINTN Address, UINTN Size);
};

struct FLASH_ACCESS_PROTOCOL {
    EFI_STATUS(EFIAPI* GetService)(FLASH_ACCESS_SERVICE** Service);
};
