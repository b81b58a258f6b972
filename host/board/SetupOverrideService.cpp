/*
 * Plays the setup override service behind a table of two plain function pointers. Install
 * publishes the table and sets gInstalled, through which the static entries find the object
 * holding the overrides, protections and logs. The platform must outlive the service, because the
 * destructor withdraws the table through it.
 */
#include "host/board/SetupOverrideService.h"

#include <cstdlib>

namespace host {

namespace {

SetupOverrideService* gInstalled = nullptr;

SetupOverrideService& Installed()
{
    if (gInstalled == nullptr) {
        std::abort(); // the driver found a table that no service stands behind
    }
    return *gInstalled;
}

} // namespace

SetupOverrideService::SetupOverrideService(HostPlatform& platform) : platform_(platform) {}

SetupOverrideService::~SetupOverrideService() { Uninstall(); }

EFI_STATUS SetupOverrideService::Install()
{
    // A second service is turned away while one is installed; the same service may install again.
    if (gInstalled != nullptr && gInstalled != this) {
        return EFI_ALREADY_STARTED;
    }
    EFI_STATUS status = platform_.SmmConfiguration().Install(&SETUP_OVERRIDE_TABLE_GUID, &table_);
    if (status == EFI_SUCCESS) {
        gInstalled = this;
        installed_ = true;
    }
    return status;
}

void SetupOverrideService::Uninstall()
{
    if (!installed_) {
        return;
    }
    // The table entry goes before the pointer is cleared, so the driver does not find a table
    // whose entries would abort.
    platform_.SmmConfiguration().Install(&SETUP_OVERRIDE_TABLE_GUID, nullptr);
    installed_ = false;
    if (gInstalled == this) {
        gInstalled = nullptr;
    }
}

void SetupOverrideService::WriteProtect(uint64_t itemId, bool on)
{
    if (on) {
        writeProtected_.insert(itemId);
    } else {
        writeProtected_.erase(itemId);
    }
}

EFI_STATUS EFIAPI SetupOverrideService::GetOverrideEntry(const SETUP_ITEM* item, VOID** value, UINTN* size)
{
    SetupOverrideService& self = Installed();
    if (item == nullptr || value == nullptr || size == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // Logged before the lookup, so questions that end in EFI_NOT_FOUND are listed too.
    self.queries_.push_back(item->Id);
    // The caller receives a pointer into the stored vector, not a copy; replacing or clearing that
    // override makes it invalid.
    auto found = self.overrides_.find(item->Id);
    if (found == self.overrides_.end()) {
        return EFI_NOT_FOUND;
    }
    *value = found->second.data();
    *size = found->second.size();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetupOverrideService::NotifyWriteEntry(const SETUP_ITEM* item, const VOID* value, UINTN size)
{
    SetupOverrideService& self = Installed();
    // A null value is accepted with size 0 and recorded as an empty value.
    if (item == nullptr || (value == nullptr && size != 0)) {
        return EFI_INVALID_PARAMETER;
    }
    const auto* bytes = static_cast<const uint8_t*>(value);
    // The bytes are copied and logged before the answer, so writes refused as protected appear as
    // well.
    self.notifications_.push_back({item->Id, std::vector<uint8_t>(bytes, bytes + size)});
    return self.writeProtected_.count(item->Id) != 0 ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
}

} // namespace host
