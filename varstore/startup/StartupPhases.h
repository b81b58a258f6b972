// The two later start-up steps that bring in what others left behind and
// publish the driver's own interfaces.
#pragma once

#include "platform/BootServices.h"

struct AuthContext;
struct DriverContexts;
struct StartupEntryPoints;

// {ED32D533-99E6-4209-9CC0-2D72CDD998A7}: GetVariable, GetNextVariableName,
// SmmSetVariable, QueryVariableInfo for trusted SMM drivers.
inline constexpr EFI_GUID TRUSTED_SMM_VARIABLE_PROTOCOL_GUID = {
    0xED32D533, 0x99E6, 0x4209, {0x9C, 0xC0, 0x2D, 0x72, 0xCD, 0xD9, 0x98, 0xA7}};

// HOBs of the pre-memory phase.
inline constexpr EFI_GUID PEI_VARIABLE_LIST_HOB_GUID = {
    0x9F7D5E81, 0x252A, 0x40E3, {0x91, 0x06, 0xD3, 0x45, 0x25, 0x50, 0x08, 0xBC}};
inline constexpr EFI_GUID PEI_AUTH_VARIABLE_STORE_GUID = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
inline constexpr EFI_GUID PEI_VARIABLE_STORE_GUID = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};

inline constexpr CHAR16 PEI_VARIABLE_LIST_NAME[] = u"QorPeiVarStr";
inline constexpr CHAR16 HW_ERR_REC_SUPPORT_NAME[] = u"HwErrRecSupport";
inline constexpr UINTN PEI_VARIABLE_LIST_MAX = 0xC000; // count and entries of "QorPeiVarStr"

// MOR state, Secure Boot state, "HwErrRecSupport" and its lock, the variable
// SMI handler, the notifications of Entries and the four SMM protocols (the
// trusted variable and image update interfaces of Entries, the check
// registry's and the write-policy service's of their contexts).
[[nodiscard]] EFI_STATUS LateInitialisation(DriverContexts& Driver, const StartupEntryPoints& Entries);

// The signature service, once its driver is dispatched after this one: the
// first interface found is kept.
void TakeSignatureService(AuthContext& Auth, VOID* Interface);

// Replays the pre-memory phase's variable list and variable store.
[[nodiscard]] EFI_STATUS ImportPeiVariables(DriverContexts& Driver);

struct TRUSTED_SMM_VARIABLE_PROTOCOL {
    EFI_GET_VARIABLE GetVariable;
    EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
    EFI_SET_VARIABLE SetVariable; // SmmSetVariable: the caller is trusted SMM code
    EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
static_assert(sizeof(TRUSTED_SMM_VARIABLE_PROTOCOL) == 4 * sizeof(VOID*));
