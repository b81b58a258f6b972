// Boot-services events: notify-signal events, alone or in an event group.
// The host has no task priority levels to drop back from, so signalling runs
// the notify functions at once; a group's members run highest TPL first and
// in creation order within one TPL, the order UEFI dispatches them in.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/BootServices.h"

namespace host {

class BootEvents {
public:
    BootEvents() = default;
    BootEvents(const BootEvents&) = delete;
    BootEvents& operator=(const BootEvents&) = delete;

    // CreateEvent (Group null) and CreateEventEx. Only plain and notify-signal
    // events exist here (other types: EFI_UNSUPPORTED); a notify-signal event
    // needs a notify function and a TPL between TPL_APPLICATION and
    // TPL_HIGH_LEVEL, exclusive (else EFI_INVALID_PARAMETER).
    EFI_STATUS Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction, VOID* notifyContext,
                      const EFI_GUID* group, EFI_EVENT* event);

    bool IsEvent(EFI_EVENT event) const { return Find(event) != nullptr; }

    // Signalling a member of a group signals the whole group.
    void Signal(EFI_EVENT event);
    void SignalGroup(const EFI_GUID& group);

    // How often the event's notify function ran.
    std::size_t NotifyCount(EFI_EVENT event) const;

private:
    struct Event {
        UINT32 Type;
        EFI_TPL Tpl;
        EFI_EVENT_NOTIFY Notify;
        VOID* Context;
        std::optional<EFI_GUID> Group;
        std::size_t NotifyCount = 0;
    };

    const Event* Find(EFI_EVENT event) const;
    void Run(Event& event);

    std::vector<std::unique_ptr<Event>> events_; // in creation order
};

} // namespace host
