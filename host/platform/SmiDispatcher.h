// SMI handlers registered by GUID and their dispatch, the part of the SMM
// core's SmiHandlerRegister and SmiManage the drivers use.
//
// Dispatch of one handler type (the PI rule for handlers of a GUID, kept to
// what this firmware's handlers return):
// * no handler registered for the GUID: EFI_NOT_FOUND;
// * the handlers run in registration order; the first one that returns
//   EFI_SUCCESS has handled the SMI: dispatch stops and SmiManage returns
//   EFI_SUCCESS;
// * when none returns EFI_SUCCESS, every handler runs and SmiManage returns
//   the status of the last one.
// Root SMIs (HandlerType null) have no handlers here.
//
// With a stack set (UseStack), the handlers run on that SMRAM stack, as on
// a real board; otherwise on the caller's.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/SmmServices.h"

namespace host {

class SmramStack;

class SmiDispatcher {
public:
    SmiDispatcher() = default;
    SmiDispatcher(const SmiDispatcher&) = delete;
    SmiDispatcher& operator=(const SmiDispatcher&) = delete;

    // EFI_INVALID_PARAMETER for a null handler, GUID or DispatchHandle.
    EFI_STATUS Register(EFI_SMM_HANDLER_ENTRY_POINT2 handler, const EFI_GUID* handlerType,
                        EFI_HANDLE* dispatchHandle);
    EFI_STATUS Manage(const EFI_GUID* handlerType, const VOID* context, VOID* commBuffer, UINTN* commBufferSize);

    std::size_t HandlerCount(const EFI_GUID& handlerType) const;

    // The stack every later dispatch runs on; null for the caller's own.
    void UseStack(SmramStack* stack) { stack_ = stack; }

private:
    struct Handler {
        EFI_SMM_HANDLER_ENTRY_POINT2 Entry;
        EFI_GUID Type;
    };
    std::vector<std::unique_ptr<Handler>> handlers_; // in registration order
    SmramStack* stack_ = nullptr;
};

} // namespace host
