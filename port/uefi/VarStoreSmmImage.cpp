// The entry of VarStoreSmm.efi: the SMM core calls it with the firmware's own
// system table; the driver's entry runs on the facade filled from it, and its
// four variable services land in the SMM runtime-services table.
#include "port/uefi/PortFacade.h"
#include "varstore/ImageEntry.h"

extern "C" EFI_STATUS EFIAPI VarStoreSmmImageEntry(EFI_HANDLE ImageHandle, uefi::EFI_SYSTEM_TABLE* SystemTable)
{
    if (EFI_STATUS status = OpenPortFacade(SystemTable); EFI_ERROR(status)) {
        return status;
    }
    EFI_STATUS status = VarStoreSmmEntry(ImageHandle, &gPort.System);
    // The runtime-services table may be patched even when a later step failed.
    ClosePortFacade();
    return status;
}
