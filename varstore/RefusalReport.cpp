#include "varstore/RefusalReport.h"

#include "varstore/VarStoreModule.h"

// The one place below the entry points that reaches the instance for a
// refusal: every rule reports without the platform in its parameters, as a
// debug log is written from anywhere.
void ReportRefusal(REFUSAL_REASON Reason, const CHAR16* Name, const EFI_GUID* VendorGuid, UINT64 Detail)
{
    if (gVarStore != nullptr) {
        ReportRefusal(&gVarStore->Platform, Reason, Name, VendorGuid, Detail);
    }
}
