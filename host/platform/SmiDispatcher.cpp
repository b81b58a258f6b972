#include "host/platform/SmiDispatcher.h"

#include "host/platform/SmramStack.h"

namespace host {

EFI_STATUS SmiDispatcher::Register(EFI_SMM_HANDLER_ENTRY_POINT2 handler, const EFI_GUID* handlerType,
                                   EFI_HANDLE* dispatchHandle)
{
    if (handler == nullptr || handlerType == nullptr || dispatchHandle == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // Registering the same function twice makes two records with different handles, and both count
    // as handlers.
    handlers_.push_back(std::make_unique<Handler>(Handler{handler, *handlerType}));
    *dispatchHandle = handlers_.back().get();
    return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::Manage(const EFI_GUID* handlerType, const VOID* context, VOID* commBuffer,
                                 UINTN* commBufferSize)
{
    if (handlerType == nullptr) {
        return EFI_NOT_FOUND;
    }
    // A handler may register further handlers; those wait for the next SMI.
    std::vector<Handler*> matching;
    for (const auto& handler : handlers_) {
        if (CompareGuid(&handler->Type, handlerType)) {
            matching.push_back(handler.get());
        }
    }
    EFI_STATUS status = EFI_NOT_FOUND;
    auto dispatch = [&] {
        for (Handler* handler : matching) {
            status = handler->Entry(handler, context, commBuffer, commBufferSize);
            if (status == EFI_SUCCESS) {
                break;
            }
        }
    };
    if (stack_ != nullptr) {
        stack_->Run(dispatch);
    } else {
        dispatch();
    }
    return status;
}

std::size_t SmiDispatcher::HandlerCount(const EFI_GUID& handlerType) const
{
    std::size_t count = 0;
    for (const auto& handler : handlers_) {
        count += CompareGuid(&handler->Type, &handlerType) ? 1 : 0;
    }
    return count;
}

} // namespace host
