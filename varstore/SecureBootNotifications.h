// The platform notifications the Secure Boot state follows.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

// Notification handler for READY_TO_BOOT_PROTOCOL_GUID: ends the pre-boot
// phase, after which keys can no longer be managed in firmware setup.
[[nodiscard]] EFI_STATUS EFIAPI EndPreBootPhase(const EFI_GUID* Protocol, VOID* Interface, EFI_HANDLE Handle);
