/*
 * Holds handles, installations and notification registrations in three lists that are searched
 * from the front. The address of a heap record serves as the opaque handle or registration key, so
 * an unknown key is only compared, not dereferenced. Install appends to the installation list,
 * then queues the entry on each matching registration and calls its function. Locate answers
 * either from the list or from one registration's queue.
 */
#include "host/platform/ProtocolDatabase.h"

namespace host {

EFI_HANDLE ProtocolDatabase::NewHandle()
{
    // The vector holds pointers, so the record's address, given out as the handle, stays the same
    // when the vector grows.
    handles_.push_back(std::make_unique<HandleRecord>());
    return handles_.back().get();
}

bool ProtocolDatabase::IsHandle(EFI_HANDLE handle) const
{
    for (const auto& record : handles_) {
        if (record.get() == handle) {
            return true;
        }
    }
    return false;
}

const ProtocolDatabase::Installation* ProtocolDatabase::Find(EFI_HANDLE handle, const EFI_GUID& protocol) const
{
    for (const auto& installation : installations_) {
        if (installation.Handle == handle && CompareGuid(&installation.Protocol, &protocol)) {
            return &installation;
        }
    }
    return nullptr;
}

ProtocolDatabase::Registration* ProtocolDatabase::FindRegistration(const VOID* key)
{
    for (const auto& registration : registrations_) {
        if (registration.get() == key) {
            return registration.get();
        }
    }
    return nullptr;
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID* protocol, VOID* interface)
{
    if (handle == nullptr || protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // These checks run before a handle is created or anything is stored, so a refused call leaves
    // the database unchanged.
    if (*handle != nullptr && (!IsHandle(*handle) || Find(*handle, *protocol) != nullptr)) {
        return EFI_INVALID_PARAMETER;
    }
    if (*handle == nullptr) {
        *handle = NewHandle();
    }
    // A local copy is used from here on, because an Install made inside a notification can
    // reallocate installations_ and would invalidate a reference into it.
    Installation installation{*handle, *protocol, interface};
    installations_.push_back(installation);

    // A notification may install or register in turn: walk the registrations
    // that existed at this installation, by index, since the list can grow.
    std::size_t count = registrations_.size();
    for (std::size_t i = 0; i < count; ++i) {
        // This reference survives a RegisterNotify made inside the notification, since growing the
        // vector moves only the pointers and not the records.
        Registration& registration = *registrations_[i];
        if (CompareGuid(&registration.Protocol, protocol)) {
            // Queued before the call, so the function can already fetch the interface through
            // Locate with its key. An entry it does not fetch stays queued for later.
            registration.Pending.push_back(installation);
            registration.Notify(registration.Protocol, installation.Handle, interface);
        }
    }
    return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Locate(const EFI_GUID* protocol, VOID* registration, VOID** interface)
{
    if (protocol == nullptr || interface == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *interface = nullptr;
    if (registration != nullptr) {
        Registration* found = FindRegistration(registration);
        // An unknown key and a key registered for another GUID are answered in the same way as an
        // empty queue.
        if (found == nullptr || !CompareGuid(&found->Protocol, protocol) || found->Pending.empty()) {
            return EFI_NOT_FOUND;
        }
        *interface = found->Pending.front().Interface;
        // Each entry is delivered once: after two installations, two calls return them in order
        // and a third gets EFI_NOT_FOUND. The null key path below removes nothing and repeats the
        // same answer.
        found->Pending.pop_front();
        return EFI_SUCCESS;
    }
    for (const auto& installation : installations_) {
        if (CompareGuid(&installation.Protocol, protocol)) {
            *interface = installation.Interface;
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) const
{
    if (protocol == nullptr || interface == nullptr || !IsHandle(handle)) {
        return EFI_INVALID_PARAMETER;
    }
    const Installation* installation = Find(handle, *protocol);
    // A known handle without the protocol clears the output, whereas the argument errors above
    // leave it untouched.
    if (installation == nullptr) {
        *interface = nullptr;
        return EFI_UNSUPPORTED;
    }
    *interface = installation->Interface;
    return EFI_SUCCESS;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID& protocol) const
{
    std::vector<EFI_HANDLE> handles;
    for (const auto& installation : installations_) {
        if (CompareGuid(&installation.Protocol, &protocol)) {
            // Install refuses a protocol the handle already carries, so no handle appears twice.
            handles.push_back(installation.Handle);
        }
    }
    return handles;
}

VOID* ProtocolDatabase::RegisterNotify(const EFI_GUID& protocol, NotifyFunction notify)
{
    registrations_.push_back(std::make_unique<Registration>(Registration{protocol, std::move(notify), {}}));
    return registrations_.back().get();
}

} // namespace host
