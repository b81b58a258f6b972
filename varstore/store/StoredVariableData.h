// A stored variable's data read in place: where its bytes lie inside the
// store image that supplies its value, without copying them out, for the
// rules that inspect a stored value (the enrolled keys, a recorded signer).
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

struct StoreContext;

// The stored variable in place: attributes (optional), a pointer to its data
// inside the store image and its size, without copying. EFI_NOT_FOUND when
// absent; EFI_INVALID_PARAMETER when Data or DataSize is null.
[[nodiscard]] EFI_STATUS LookupVariableData(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid,
                                            UINT32* Attributes, const UINT8** Data, UINTN* DataSize);
