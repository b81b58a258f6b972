// UEFI protocol tables pass themselves as `This` but carry no pointer to the
// object behind them. A binding places the table first and the serving host
// object right after it, so `This` leads back to that object.
#pragma once

#include <type_traits>

namespace host {

template <typename Protocol, typename Owner>
struct ProtocolBinding {
    Protocol Table;
    Owner* Self;

    // Table is the first member of a standard-layout struct, so its address
    // is the binding's address.
    static Owner& From(const Protocol* table)
    {
        static_assert(std::is_standard_layout_v<ProtocolBinding>);
        return *reinterpret_cast<const ProtocolBinding*>(table)->Self;
    }
};

} // namespace host
