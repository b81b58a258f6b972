// What the variable commands report, before it is printed as text or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Guid.h"
#include "platform/Status.h"

namespace varsim {

// One variable as GetVariable answered for it. Every command that names a
// variable reports it in this form (VariableJson, PrintVariableText).
struct Variable {
    std::u16string Name;
    EFI_GUID Guid{};
    EFI_STATUS Status = EFI_SUCCESS; // of GetVariable; attributes and data are valid on success
    uint32_t Attributes = 0;
    std::vector<uint8_t> Data;
    std::string Source; // the store that supplies it (VariableSource.h); empty when unknown
};

} // namespace varsim
