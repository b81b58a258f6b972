// What the variable commands report, before it is printed as text or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Guid.h"
#include "platform/Status.h"

namespace varsim {

// One name from the driver's enumeration, with what GetVariable says of it.
struct ListedVariable {
    std::u16string Name;
    EFI_GUID Guid{};
    EFI_STATUS Status = EFI_SUCCESS; // of GetVariable; attributes and size are valid on success
    uint32_t Attributes = 0;
    uint64_t Size = 0;
};

// One variable read with GetVariable.
struct VariableValue {
    std::u16string Name;
    EFI_GUID Guid{};
    uint32_t Attributes = 0;
    std::vector<uint8_t> Data;
    std::optional<std::string> RawFile; // where the data was written instead of dumped
};

} // namespace varsim
