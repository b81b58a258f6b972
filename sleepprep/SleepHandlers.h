// The four SMI handlers: S3, S4 and S5 entry and the power button. Each runs
// a fixed sequence of board steps and returns EFI_SUCCESS; none uses its
// arguments.
#pragma once

#include "platform/SmmServices.h"

[[nodiscard]] EFI_STATUS EFIAPI S3EntryHandler(EFI_HANDLE DispatchHandle, const VOID* Context, VOID* CommBuffer,
                                               UINTN* CommBufferSize);
[[nodiscard]] EFI_STATUS EFIAPI S4EntryHandler(EFI_HANDLE DispatchHandle, const VOID* Context, VOID* CommBuffer,
                                               UINTN* CommBufferSize);
[[nodiscard]] EFI_STATUS EFIAPI S5EntryHandler(EFI_HANDLE DispatchHandle, const VOID* Context, VOID* CommBuffer,
                                               UINTN* CommBufferSize);
[[nodiscard]] EFI_STATUS EFIAPI PowerButtonHandler(EFI_HANDLE DispatchHandle, const VOID* Context, VOID* CommBuffer,
                                                   UINTN* CommBufferSize);

// The power-button wait: at most this many polls of the pad, 10 ms apart.
inline constexpr UINT32 POWER_BUTTON_POLLS = 50;
inline constexpr UINT32 POWER_BUTTON_POLL_TICKS = 35795;
