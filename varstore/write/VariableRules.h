// The argument, attribute and name rules that every write passes before any
// hook or store work: the generic UEFI rules, the restrictions once the
// operating system runs, the names and exact attributes of the global and
// image-security namespaces, hardware error record names, the data rules of
// "Timeout" and "PlatformLang", and finally the variable check registry.
#pragma once

#include "platform/Guid.h"
#include "platform/Platform.h"
#include "platform/Status.h"
#include "varstore/store/PhaseFlags.h"

struct StoreContext;
struct FlashContext;
struct WriteContext;

// EFI_SUCCESS, or the refusal of the first rule that fails.
[[nodiscard]] EFI_STATUS CheckSetVariableArguments(StoreContext& Store, FlashContext& Flash, const WriteContext& Write,
                                                   const PhaseFlags& Phase, const PlatformContext* Platform,
                                                   const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                                   UINTN DataSize, const VOID* Data);

// Whether Name may be written under EFI_GLOBAL_VARIABLE with Attributes
// (EFI_VARIABLE_APPEND_WRITE already removed): a listed name with exactly its
// attributes, or a numbered name ("Boot0001") of a listed pattern.
bool CheckGlobalVariableName(const CHAR16* Name, UINT32 Attributes);

// The data rules of a real write under EFI_GLOBAL_VARIABLE: "Timeout" holds
// a u16; "PlatformLang" holds one ASCII language code out of
// "PlatformLangCodes" when that variable exists.
[[nodiscard]] EFI_STATUS CheckGlobalVariableData(StoreContext& Store, FlashContext& Flash, const PhaseFlags& Phase,
                                                 const PlatformContext* Platform, const CHAR16* Name, UINTN DataSize,
                                                 const VOID* Data);
