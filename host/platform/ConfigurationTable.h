// A configuration table (GUID -> pointer) that keeps the count and array
// fields of its UEFI table current: the system table's ConfigurationTable or
// the SMM system table's SmmConfigurationTable. The array may move on every
// change, exactly as drivers must expect of the real tables.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "platform/BootServices.h"

namespace host {

class ConfigurationTable {
public:
    // Count and Entries are the fields of the owning UEFI table.
    ConfigurationTable(UINTN* count, EFI_CONFIGURATION_TABLE** entries);
    ConfigurationTable(const ConfigurationTable&) = delete;
    ConfigurationTable& operator=(const ConfigurationTable&) = delete;

    // The install semantics of UEFI and PI: a new GUID is added at the end, a
    // known one has its pointer replaced, and Table null deletes the entry
    // (EFI_NOT_FOUND when there is none). Guid null: EFI_INVALID_PARAMETER.
    EFI_STATUS Install(const EFI_GUID* guid, VOID* table);

    VOID* Find(const EFI_GUID& guid) const;
    std::size_t Size() const { return entries_.size(); }
    std::span<const EFI_CONFIGURATION_TABLE> Entries() const { return entries_; }

    // Called after every change (the real-layout tables over this platform
    // keep their own copy of the array current this way).
    void OnChange(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    void Publish();

    UINTN* count_;
    EFI_CONFIGURATION_TABLE** array_;
    std::vector<EFI_CONFIGURATION_TABLE> entries_;
    std::function<void()> observer_;
};

} // namespace host
