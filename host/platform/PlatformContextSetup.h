// Fills a PlatformContext from the system table the way a driver's start-up
// does: keep the tables, locate SMM Base2 for the in-SMM flag; in SMM obtain
// the SMM system table, read the SMRAM ranges from SMM Access2 into SMRAM
// pool (size query, then contents) and locate the SMM status-code protocol;
// in either case locate the status-code runtime protocol. Only the UEFI tables are used, so it works on
// any platform that provides them.
#pragma once

#include "platform/Platform.h"

namespace host {

// EFI_NOT_FOUND when Base2 (or, in SMM, Access2) is missing; the status-code
// protocols are optional. On error nothing stays allocated.
EFI_STATUS FillPlatformContext(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable, PlatformContext* context);

// Frees the SMRAM range list.
void ReleasePlatformContext(PlatformContext* context);

} // namespace host
