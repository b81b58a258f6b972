// Says why the running instance refuses a request, through its platform's
// status-code service (see platform/RefusalReason.h). A diagnostic only: the
// caller returns its status as it would without it. A refusal site calls it
// just before it returns the refusal, so that the rule that answered is the
// first report of the request.
#pragma once

#include "platform/RefusalReason.h"

// Name and VendorGuid: the variable refused (null when the rule does not
// know it; the request's then).
void ReportRefusal(REFUSAL_REASON Reason, const CHAR16* Name, const EFI_GUID* VendorGuid, UINT64 Detail = 0);
