/*
 * Turns Variable records into JSON values and terminal text. The two list forms keep the order
 * they are given, and VariablesJson builds its elements with VariableJson. Both forms test Status
 * before using attributes or data, since those hold a real answer only when GetVariable succeeded.
 */
#include "tools/varsim/VariableOutput.h"

#include "host/image/GuidText.h"
#include "tools/varsim/AttributeText.h"
#include "tools/varsim/HexDump.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/TextTable.h"

namespace varsim {

json AttributesJson(uint32_t attributes)
{
    return {{"names", AttributeNames(attributes)}, {"value", attributes}};
}

json VariableJson(const Variable& variable)
{
    // EFI_ERROR looks at the top bit of the status, so a warning code still counts as a successful
    // read.
    const bool read = !EFI_ERROR(variable.Status);
    // The keys stay present after a failed read, with null for what is unknown. That keeps an
    // unread variable apart from one that was read and is empty, whose size is 0.
    json entry = {
        {"id", Ucs2ToUtf8(variable.Name) + "-" + host::FormatGuid(variable.Guid)},
        {"name", Ucs2ToUtf8(variable.Name)},
        {"guid", host::FormatGuid(variable.Guid)},
        {"attributes", read ? AttributesJson(variable.Attributes) : json(nullptr)},
        {"size", read ? json(variable.Data.size()) : json(nullptr)},
        {"data", read ? json(HexString(variable.Data)) : json(nullptr)},
        {"source", variable.Source.empty() ? json(nullptr) : json(variable.Source)},
    };
    if (!read) {
        entry["status"] = StatusText(variable.Status);
    }
    return entry;
}

json VariablesJson(const std::vector<Variable>& variables)
{
    // Starting from an explicit array makes an empty input come out as [] instead of null.
    json list = json::array();
    for (const Variable& variable : variables) {
        list.push_back(VariableJson(variable));
    }
    return list;
}

void PrintVariableTable(std::ostream& out, const std::vector<Variable>& variables)
{
    std::vector<Row> rows = {{"VARIABLE", "ATTRIBUTES", "SIZE", "SOURCE"}};
    for (const Variable& variable : variables) {
        std::string id = VariableIdText(variable.Name, variable.Guid);
        if (EFI_ERROR(variable.Status)) {
            // A failed row still fills all four cells; the reason goes under SOURCE.
            rows.push_back({id, "?", "?", StatusText(variable.Status)});
        } else {
            rows.push_back({id, AttributesToText(variable.Attributes), std::to_string(variable.Data.size()),
                            variable.Source.empty() ? "-" : variable.Source});
        }
    }
    PrintTable(out, rows);
}

void PrintVariableText(std::ostream& out, const Variable& variable, bool withData)
{
    out << VariableIdText(variable.Name, variable.Guid) << "\n";
    if (EFI_ERROR(variable.Status)) {
        out << "status: " << StatusText(variable.Status) << "\n";
        // Stopping here keeps the default attributes and size of an unread variable from being
        // printed as facts.
        return;
    }
    // Eight digits show the full 32-bit value, so 7 prints as 0x00000007.
    out << "attributes: " << AttributesToText(variable.Attributes) << " (" << Hex(variable.Attributes, 8) << ")\n";
    out << "size: " << variable.Data.size() << "\n";
    if (!variable.Source.empty()) {
        out << "source: " << variable.Source << "\n";
    }
    if (withData) {
        HexDump(out, variable.Data);
    }
}

} // namespace varsim
