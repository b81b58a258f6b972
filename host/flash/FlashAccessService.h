// The platform's flash-access service over the simulated SPI part.
//
// The service table has no context argument, so its entries reach the part
// through one "current flash" pointer, set by whoever powers the board on
// (a test, the simulator). A reboot that keeps the flash keeps the pointer.
// Without a current part every entry returns EFI_NOT_READY.
#pragma once

#include "host/flash/SpiFlash.h"
#include "platform/FlashAccess.h"
#include "platform/SmmServices.h"

namespace host {

void SetCurrentFlash(SpiFlash* flash);
SpiFlash* CurrentFlash();

// Makes a part current for the life of a scope and puts the previous one back.
class ScopedCurrentFlash {
public:
    explicit ScopedCurrentFlash(SpiFlash& flash) : previous_(CurrentFlash()) { SetCurrentFlash(&flash); }
    ~ScopedCurrentFlash() { SetCurrentFlash(previous_); }
    ScopedCurrentFlash(const ScopedCurrentFlash&) = delete;
    ScopedCurrentFlash& operator=(const ScopedCurrentFlash&) = delete;

private:
    SpiFlash* previous_;
};

// The service table (positions 0-5, position 3 unused) and the protocol
// whose GetService hands it out, as found under FLASH_ACCESS_PROTOCOL_GUID.
FLASH_ACCESS_SERVICE* FlashAccessService();
FLASH_ACCESS_PROTOCOL* FlashAccessProtocol();

// Installs the protocol into an SMM protocol database through the SMM system
// table; *handle as SmmInstallProtocolInterface takes it (null: a new handle).
EFI_STATUS InstallFlashAccessProtocol(const EFI_SMM_SYSTEM_TABLE2& smst, EFI_HANDLE* handle);

} // namespace host
