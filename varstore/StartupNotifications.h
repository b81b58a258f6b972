// The notifications start-up registers with the SMM core and boot services.
// Each reaches the running instance and hands the start-up step its contexts.
#pragma once

#include "platform/BootServices.h"
#include "platform/SmmServices.h"
#include "varstore/startup/ReadyToLock.h"

// The end of boot services, in SMM (the SMM core's protocol) and outside it
// (the event group). Both outlive a start-up that failed early, as they
// cannot be withdrawn: without an instance they do nothing.
[[nodiscard]] EFI_STATUS EFIAPI ExitBootServicesNotify(const EFI_GUID* Protocol, VOID* Interface, EFI_HANDLE Handle);
VOID EFIAPI ExitBootServicesEvent(EFI_EVENT Event, VOID* Context);

// The signature service's driver was dispatched after this one.
[[nodiscard]] EFI_STATUS EFIAPI SignatureServiceInstalled(const EFI_GUID* Protocol, VOID* Interface,
                                                          EFI_HANDLE Handle);

// The SMM ready-to-lock notification (see EnterSmmLockedPhase).
[[nodiscard]] EFI_STATUS EFIAPI ReadyToLockHandler(const EFI_GUID* Protocol, VOID* Interface, EFI_HANDLE Handle);
