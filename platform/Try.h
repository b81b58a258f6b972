// Return-on-error for operations that return an EFI_STATUS: keeps the happy
// path readable where a failure simply travels back to the caller.
#pragma once

#include "platform/Status.h"

#define EFI_TRY(expression)                                                    \
    do {                                                                       \
        EFI_STATUS TryStatus_ = (expression);                                  \
        if (EFI_ERROR(TryStatus_)) {                                           \
            return TryStatus_;                                                 \
        }                                                                      \
    } while (0)
