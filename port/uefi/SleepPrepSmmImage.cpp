// The entry of SleepPrepSmm.efi: the SMM core calls it with the firmware's
// own system table; the driver's entry runs on the facade filled from it.
#include "port/uefi/PortFacade.h"
#include "sleepprep/SleepPrepEntry.h"

extern "C" EFI_STATUS EFIAPI SleepPrepSmmImageEntry(EFI_HANDLE ImageHandle, uefi::EFI_SYSTEM_TABLE* SystemTable)
{
    if (EFI_STATUS status = OpenPortFacade(SystemTable); EFI_ERROR(status)) {
        return status;
    }
    EFI_STATUS status = SleepPrepEntry(ImageHandle, &gPort.System);
    ClosePortFacade();
    return status;
}
