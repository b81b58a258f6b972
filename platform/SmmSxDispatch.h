// The PI SMM dispatch protocols for sleep-state entry and the power button
// (PI specification, volume 4): a driver registers a handler with a context
// that names the event, and the dispatcher calls it in SMM when the chipset
// raises the SMI for that event.
#pragma once

#include "platform/SmmServices.h"

enum EFI_SLEEP_TYPE : UINT32 { SxS0, SxS1, SxS2, SxS3, SxS4, SxS5, EfiMaximumSleepType };
enum EFI_SLEEP_PHASE : UINT32 { SxEntry, SxExit, EfiMaximumPhase };

struct EFI_SMM_SX_REGISTER_CONTEXT {
    EFI_SLEEP_TYPE Type;
    EFI_SLEEP_PHASE Phase;
};

struct EFI_SMM_SX_DISPATCH2_PROTOCOL {
    EFI_STATUS(EFIAPI* Register)(const EFI_SMM_SX_DISPATCH2_PROTOCOL* This,
                                 EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                 const EFI_SMM_SX_REGISTER_CONTEXT* RegisterContext, EFI_HANDLE* DispatchHandle);
    EFI_STATUS(EFIAPI* UnRegister)(const EFI_SMM_SX_DISPATCH2_PROTOCOL* This, EFI_HANDLE DispatchHandle);
};

enum EFI_POWER_BUTTON_PHASE : UINT32 { EfiPowerButtonEntry, EfiPowerButtonExit, EfiPowerButtonMax };

struct EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT {
    EFI_POWER_BUTTON_PHASE Phase;
};

struct EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL {
    EFI_STATUS(EFIAPI* Register)(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL* This,
                                 EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                 EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT* RegisterContext, EFI_HANDLE* DispatchHandle);
    EFI_STATUS(EFIAPI* UnRegister)(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL* This, EFI_HANDLE DispatchHandle);
};

inline constexpr EFI_GUID EFI_SMM_SX_DISPATCH2_PROTOCOL_GUID = {
    0x456D2859, 0xA84B, 0x4E47, {0xA2, 0xEE, 0x32, 0x76, 0xD8, 0x86, 0x99, 0x7D}};
inline constexpr EFI_GUID EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL_GUID = {
    0x1B1183FA, 0x1823, 0x46A7, {0x88, 0x72, 0x9C, 0x57, 0x87, 0x55, 0x40, 0x9D}};
