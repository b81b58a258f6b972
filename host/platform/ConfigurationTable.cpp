#include "host/platform/ConfigurationTable.h"

namespace host {

ConfigurationTable::ConfigurationTable(UINTN* count, EFI_CONFIGURATION_TABLE** entries)
    : count_(count), array_(entries)
{
    // Writes through both pointers at once, so the owning table must be initialised before this
    // object is constructed.
    Publish();
}

void ConfigurationTable::Publish()
{
    *count_ = entries_.size();
    *array_ = entries_.empty() ? nullptr : entries_.data();
    if (observer_) {
        observer_();
    }
}

EFI_STATUS ConfigurationTable::Install(const EFI_GUID* guid, VOID* table)
{
    if (guid == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (CompareGuid(&it->VendorGuid, guid)) {
            if (table == nullptr) {
                // This invalidates the iterator; the loop must return without advancing it.
                entries_.erase(it);
            } else {
                it->VendorTable = table;
            }
            Publish();
            return EFI_SUCCESS;
        }
    }
    if (table == nullptr) {
        return EFI_NOT_FOUND;
    }
    entries_.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
    Publish();
    return EFI_SUCCESS;
}

VOID* ConfigurationTable::Find(const EFI_GUID& guid) const
{
    for (const auto& entry : entries_) {
        if (CompareGuid(&entry.VendorGuid, &guid)) {
            return entry.VendorTable;
        }
    }
    return nullptr;
}

} // namespace host
