// The board's setup override service: answers the variable driver's
// questions about setup items from what a test or a script told it (an
// override value per item id, items held write-protected) and records what
// the driver reported. Installed into the SMM configuration table under
// SETUP_OVERRIDE_TABLE_GUID; the service's entries carry no context, so one
// installed service at a time serves them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "host/platform/HostPlatform.h"
#include "platform/SetupOverride.h"

namespace host {

class SetupOverrideService {
public:
    explicit SetupOverrideService(HostPlatform& platform);
    // Takes the table entry away again.
    ~SetupOverrideService();
    SetupOverrideService(const SetupOverrideService&) = delete;
    SetupOverrideService& operator=(const SetupOverrideService&) = delete;

    // Publishes the service; it may come late, the driver looks for it on every call.
    EFI_STATUS Install();
    void Uninstall();

    void Override(uint64_t itemId, std::vector<uint8_t> value) { overrides_[itemId] = std::move(value); }
    void ClearOverride(uint64_t itemId) { overrides_.erase(itemId); }
    void WriteProtect(uint64_t itemId, bool on = true);

    struct Notification {
        uint64_t ItemId;
        std::vector<uint8_t> Value;
    };
    const std::vector<Notification>& Notifications() const { return notifications_; }
    // Item ids GetOverride was asked about, in order.
    const std::vector<uint64_t>& Queries() const { return queries_; }

private:
    static EFI_STATUS EFIAPI GetOverrideEntry(const SETUP_ITEM* item, VOID** value, UINTN* size);
    static EFI_STATUS EFIAPI NotifyWriteEntry(const SETUP_ITEM* item, const VOID* value, UINTN size);

    HostPlatform& platform_;
    SETUP_OVERRIDE_SERVICE table_{GetOverrideEntry, NotifyWriteEntry};
    bool installed_ = false;
    std::map<uint64_t, std::vector<uint8_t>> overrides_;
    std::set<uint64_t> writeProtected_;
    std::vector<Notification> notifications_;
    std::vector<uint64_t> queries_;
};

} // namespace host
