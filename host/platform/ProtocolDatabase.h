// A handle/protocol database with installation notifications, the common
// part of the boot-services and the SMM protocol services (each has its own
// instance and its own handles).
//
// Notifications follow UEFI and PI: a registration hears only of
// installations made after it, and each installation is also queued on the
// registration so that LocateProtocol with that registration returns the
// new interfaces one by one.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Guid.h"
#include "platform/Status.h"

namespace host {

class ProtocolDatabase {
public:
    // Called for each installation of the registered protocol; Protocol is
    // the registration's own copy of the GUID and stays valid.
    using NotifyFunction = std::function<void(const EFI_GUID& protocol, EFI_HANDLE handle, VOID* interface)>;

    ProtocolDatabase() = default;
    ProtocolDatabase(const ProtocolDatabase&) = delete;
    ProtocolDatabase& operator=(const ProtocolDatabase&) = delete;

    // A new handle without protocols.
    EFI_HANDLE NewHandle();
    bool IsHandle(EFI_HANDLE handle) const;

    // Installs Interface on *Handle, or on a new handle returned in *Handle
    // when it is null; then runs the notifications for the protocol.
    // EFI_INVALID_PARAMETER for a null argument, an unknown handle or a
    // protocol the handle already carries.
    EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* protocol, VOID* interface);

    // Registration null: the first interface installed for Protocol.
    // Otherwise the next installation queued on that registration.
    // EFI_NOT_FOUND when there is none.
    EFI_STATUS Locate(const EFI_GUID* protocol, VOID* registration, VOID** interface);

    // EFI_UNSUPPORTED when the handle does not carry the protocol.
    EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) const;

    // Handles carrying Protocol, in the order they received it.
    std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) const;

    // Returns the registration key handed back to the driver.
    VOID* RegisterNotify(const EFI_GUID& protocol, NotifyFunction notify);

private:
    struct HandleRecord {};
    struct Installation {
        EFI_HANDLE Handle;
        EFI_GUID Protocol;
        VOID* Interface;
    };
    struct Registration {
        EFI_GUID Protocol;
        NotifyFunction Notify;
        std::deque<Installation> Pending;
    };

    const Installation* Find(EFI_HANDLE handle, const EFI_GUID& protocol) const;
    Registration* FindRegistration(const VOID* key);

    std::vector<std::unique_ptr<HandleRecord>> handles_;
    std::vector<Installation> installations_; // in installation order
    std::vector<std::unique_ptr<Registration>> registrations_;
};

} // namespace host
