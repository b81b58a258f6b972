// Start-up of SleepPrepSmm: find the SMM runtime-services table, register
// the S3, S4, S5 and power-button handlers with the SMM dispatchers, and read
// the setup variables once.
#pragma once

#include "platform/BootServices.h"

// The image entry. Allocates the instance in SMM pool and points gSleepPrep
// at it. Outside SMM it returns EFI_SUCCESS having done nothing.
[[nodiscard]] EFI_STATUS EFIAPI SleepPrepEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// "Setup", "PchSetup" and "SetupLedData" through the instance's runtime
// table, each into its image; the valid flags follow the reads.
void ReadSetupVariables();
