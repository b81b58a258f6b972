#include "host/store/LinkedDriverView.h"

#include "varstore/VarStoreModule.h"
#include "varstore/store/StoreTable.h"

namespace host {

// The instance the image entry (or a StoreSession) selected; only this
// function reads the selection.
VarStoreModule* LinkedDriver() { return gVarStore; }

std::string LinkedVariableSource(std::u16string_view name, const EFI_GUID& guid)
{
    VarStoreModule* driver = LinkedDriver();
    if (driver == nullptr) {
        return "";
    }
    std::u16string terminated(name);
    const NvramStore* store = FindVariable(driver->Store, terminated.c_str(), &guid).Value.Store;
    if (store == nullptr) {
        return "";
    }
    const StoreTable& table = driver->Store.Stores;
    if (store == table.MainNvStore) {
        return "main";
    }
    if (store == table.VolatileStore) {
        return "volatile";
    }
    UINT32 index = StoreIndex(table, store);
    if (index < table.Count) {
        switch (table.Defaults[index]) {
        case DefaultsStd: return "StdDefaults";
        case DefaultsMfg: return "MfgDefaults";
        case DefaultsNone: break;
        }
    }
    return "";
}

std::optional<MailboxSnapshot> LinkedMailbox()
{
    const VarStoreModule* driver = LinkedDriver();
    if (driver == nullptr) {
        return std::nullopt;
    }
    const PasswordMailboxState& mailbox = driver->Policy.Mailbox;
    MailboxSnapshot view;
    view.FeatureKnown = mailbox.PasswordFeature != PASSWORD_FEATURE_UNKNOWN;
    view.FeatureOn = view.FeatureKnown && mailbox.PasswordFeature != 0;
    view.Locked = mailbox.MailboxLocked != 0;
    view.LockedAtRuntime = mailbox.LockedAtRuntime != 0;
    view.WriteLockArmed = driver->Startup.Phase.WriteLockArmed != 0;
    view.PolicyEnabled = mailbox.MailboxPolicyEnable != 0;
    view.EnforcementSuspended = mailbox.MailboxEnforcementSuspended != 0;
    view.FailedAttempts = mailbox.FailedAttempts;
    return view;
}

const NvramStore* LinkedMainStore()
{
    const VarStoreModule* driver = LinkedDriver();
    return driver != nullptr ? driver->Store.Stores.MainNvStore : nullptr;
}

} // namespace host
