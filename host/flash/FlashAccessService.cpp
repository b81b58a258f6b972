#include "host/flash/FlashAccessService.h"

#include "platform/Guids.h"

namespace host {
namespace {

SpiFlash* currentFlash = nullptr;

EFI_STATUS EFIAPI ServiceRead(UINTN Address, UINTN Size, VOID* Buffer)
{
    return currentFlash == nullptr ? EFI_NOT_READY : currentFlash->Read(Address, Buffer, Size);
}

// Every sector that intersects the range.
EFI_STATUS EFIAPI ServiceErase(UINTN Address, UINTN Size)
{
    return currentFlash == nullptr ? EFI_NOT_READY : currentFlash->Erase(Address, Size);
}

EFI_STATUS EFIAPI ServiceWrite(UINTN Address, UINTN Size, VOID* Buffer)
{
    return currentFlash == nullptr ? EFI_NOT_READY : currentFlash->Program(Address, Buffer, Size);
}

// The range says which part of the flash the caller means to change; the
// part has one write enable for all of it.
EFI_STATUS EFIAPI ServiceWriteEnable(UINTN /*Address*/, UINTN /*Size*/)
{
    return currentFlash == nullptr ? EFI_NOT_READY : currentFlash->WriteEnable();
}

EFI_STATUS EFIAPI ServiceWriteDisable(UINTN /*Address*/, UINTN /*Size*/)
{
    return currentFlash == nullptr ? EFI_NOT_READY : currentFlash->WriteDisable();
}

FLASH_ACCESS_SERVICE serviceTable = {
    ServiceRead, ServiceErase, ServiceWrite, nullptr, ServiceWriteEnable, ServiceWriteDisable,
};

EFI_STATUS EFIAPI GetService(FLASH_ACCESS_SERVICE** Service)
{
    if (Service == nullptr)
        return EFI_INVALID_PARAMETER;
    *Service = &serviceTable;
    return EFI_SUCCESS;
}

FLASH_ACCESS_PROTOCOL protocol = {GetService};

} // namespace

void SetCurrentFlash(SpiFlash* flash) { currentFlash = flash; }
SpiFlash* CurrentFlash() { return currentFlash; }

FLASH_ACCESS_SERVICE* FlashAccessService() { return &serviceTable; }
FLASH_ACCESS_PROTOCOL* FlashAccessProtocol() { return &protocol; }

EFI_STATUS InstallFlashAccessProtocol(const EFI_SMM_SYSTEM_TABLE2& smst, EFI_HANDLE* handle)
{
    if (smst.SmmInstallProtocolInterface == nullptr)
        return EFI_UNSUPPORTED;
    return smst.SmmInstallProtocolInterface(handle, &FLASH_ACCESS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &protocol);
}

} // namespace host
