// What start-up hands to the SMM core and boot services: the interfaces it
// installs and the notifications it registers. Their functions reach the
// driver instance, so they are defined at the root, which passes this table
// down to the start-up steps that publish them.
#pragma once

#include "platform/BootServices.h"
#include "platform/SmmServices.h"
#include "varstore/startup/DriverEntry.h"
#include "varstore/startup/ImageUpdate.h"
#include "varstore/startup/StartupPhases.h"

struct StartupEntryPoints {
    // Installed under NVRAM_MAILBOX_GUID; its four services also replace the
    // variable entries of the SMM runtime services.
    const NVRAM_VARIABLE_PROTOCOL* VariableProtocol;
    const NVRAM_RUNTIME_ACCESS_TABLE* RuntimeAccessTable;
    const TRUSTED_SMM_VARIABLE_PROTOCOL* TrustedVariableProtocol;
    const NVRAM_IMAGE_UPDATE_PROTOCOL* ImageUpdateProtocol;

    // The end of boot services: in SMM through the SMM core's protocol,
    // outside it through the boot-services event group.
    EFI_SMM_NOTIFY_FN ExitBootServicesNotify;
    EFI_EVENT_NOTIFY ExitBootServicesEvent;
    // The signature service's driver dispatched after this one.
    EFI_SMM_NOTIFY_FN SignatureServiceInstalled;
    // Ready to boot: the pre-boot key-management phase ends.
    EFI_SMM_NOTIFY_FN ReadyToBoot;
    // SMM ready to lock.
    EFI_SMM_NOTIFY_FN ReadyToLock;
};
