/*
 * Keeps events and runs their notify functions synchronously, inside the call that signals them.
 * An event handle is the address of its record, which events_ owns. Signalling runs that one
 * record or, when it belongs to a group, the whole group in TPL order.
 */
#include "host/platform/BootEvents.h"

#include <algorithm>

namespace host {

namespace {

constexpr EFI_TPL TplApplication = 4;
constexpr EFI_TPL TplHighLevel = 31;

} // namespace

EFI_STATUS BootEvents::Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction, VOID* notifyContext,
                              const EFI_GUID* group, EFI_EVENT* event)
{
    if (event == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (type != 0 && type != EVT_NOTIFY_SIGNAL) {
        return EFI_UNSUPPORTED;
    }
    // The accepted TPLs are 5 to 30. An event of type 0 skips these checks because Run never calls
    // its notify function.
    if (type == EVT_NOTIFY_SIGNAL &&
        (notifyFunction == nullptr || notifyTpl <= TplApplication || notifyTpl >= TplHighLevel)) {
        return EFI_INVALID_PARAMETER;
    }
    // The record has its own heap block, so the handle stays valid when events_ grows.
    auto record = std::make_unique<Event>(Event{type, notifyTpl, notifyFunction, notifyContext, std::nullopt});
    if (group != nullptr) {
        record->Group = *group;
    }
    *event = record.get();
    events_.push_back(std::move(record));
    return EFI_SUCCESS;
}

const BootEvents::Event* BootEvents::Find(EFI_EVENT event) const
{
    // The handle is only compared, not dereferenced, so an unknown one is simply not found.
    for (const auto& record : events_) {
        if (record.get() == event) {
            return record.get();
        }
    }
    return nullptr;
}

void BootEvents::Run(Event& event)
{
    if (event.Type == EVT_NOTIFY_SIGNAL) {
        ++event.NotifyCount;
        event.Notify(&event, event.Context);
    }
}

void BootEvents::Signal(EFI_EVENT event)
{
    auto* record = const_cast<Event*>(Find(event));
    if (record == nullptr) {
        return;
    }
    if (record->Group) {
        SignalGroup(*record->Group);
    } else {
        Run(*record);
    }
}

void BootEvents::SignalGroup(const EFI_GUID& group)
{
    // Collect first: a notify function may create further events.
    std::vector<Event*> members;
    for (const auto& record : events_) {
        if (record->Group && CompareGuid(&*record->Group, &group)) {
            members.push_back(record.get());
        }
    }
    // Higher TPLs run first and equal ones in creation order: 8, 16, 8 runs as 16, first 8, second
    // 8.
    std::stable_sort(members.begin(), members.end(), [](const Event* a, const Event* b) { return a->Tpl > b->Tpl; });
    for (Event* member : members) {
        Run(*member);
    }
}

std::size_t BootEvents::NotifyCount(EFI_EVENT event) const
{
    const Event* record = Find(event);
    return record == nullptr ? 0 : record->NotifyCount;
}

} // namespace host
