#include "varstore/startup/UnreadableAuthRecords.h"

#include "platform/StatusCode.h"
#include "varstore/auth/AuthenticatedWrite.h"
#include "varstore/flash/ScratchPool.h"

void ReportUnreadableAuthRecords(FlashContext& Flash, AuthContext& Auth, const PlatformContext* Platform,
                                 const NvramStore* Store)
{
    if (Store == nullptr) {
        return;
    }
    CHAR16* name = static_cast<CHAR16*>(AllocScratch(Flash.Scratch, Store->Size));
    for (NvarRecord* r = FirstLiveRecord(Store); r != nullptr; r = NextLiveRecord(r, Store)) {
        UINT8 reason = 0;
        const NvarRecord* fault = FindUnreadableAuthRecord(Auth, r, Store, &reason);
        if (fault == nullptr) {
            continue;
        }
        EFI_GUID guid = {};
        if (const UINT8* guidBytes = RecordGuid(r, Store)) {
            CopyMem(&guid, guidBytes, sizeof(guid));
        }
        // Without the scratch slot, or a name that does not read, the offset
        // still tells which record it is.
        const CHAR16* text = name != nullptr && RecordNameToUcs2(r, name, Store->Size) ? name : u"";
        UINT32 offset = UINT32(RecordBytes(fault) - Store->Base);
        ReportNvramVariableError(Platform, NVRAM_ERROR_AUTH_RECORD_UNREADABLE, NVRAM_DETAIL_COPY_MAIN, reason, offset,
                                 &guid, text);
    }
    if (name != nullptr) {
        FreeScratch(Flash.Scratch, name);
    }
}
