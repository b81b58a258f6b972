// Board-level settings that override what the stores hold: the work of three
// read hooks, the "BootFlow" write filter and the setup override write
// notification (the rows themselves are the driver's entry points). Each
// answers EFI_UNSUPPORTED for calls that are not its business.
#pragma once

#include "platform/Platform.h"
#include "platform/SetupOverride.h"
#include "varstore/store/PhaseFlags.h"

struct StoreContext;

inline constexpr EFI_GUID BOARD_ITEM_CONTROL_GUID = {
    0x0024FD50, 0x3BC1, 0x436C, {0xBD, 0xDD, 0x2C, 0x92, 0x51, 0x5C, 0x12, 0x85}};
inline constexpr EFI_GUID BOARD_FLAG_TABLE_GUID = {
    0x4229A693, 0x587D, 0x45D7, {0xBD, 0xC6, 0x41, 0xAB, 0xBF, 0x49, 0x56, 0xF5}};
inline constexpr EFI_GUID BOOT_FLOW_GUID = {
    0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};
inline constexpr EFI_GUID PASSWORD_FLAG_TABLE_GUID = {
    0xD53AB180, 0xEACD, 0x4C2B, {0xBA, 0x2C, 0x7B, 0xDC, 0xA9, 0x7F, 0x51, 0x7B}};
inline constexpr EFI_GUID SAVED_BROWSER_SETUP_GUID = {
    0x7517573A, 0x796D, 0x4856, {0x9E, 0x1C, 0x86, 0xF0, 0x33, 0xB5, 0x06, 0xFA}};

// "SIBoardItemControl": 31 bytes; "SIBoardFlagTable": 33 bytes, bytes 2-32
// stand in for "SIBoardItemControl" while byte 1 is set.
inline constexpr UINTN BOARD_ITEM_CONTROL_SIZE = 31;
inline constexpr UINTN BOARD_FLAG_TABLE_SIZE = 33;
// "VELDPSWFlagTable": 2 bytes; "SaveQORBISSetup": 163 bytes, bytes 1-81 a
// saved "QORBISSetup".
inline constexpr UINTN PASSWORD_FLAG_TABLE_SIZE = 2;
inline constexpr UINTN SAVED_BROWSER_SETUP_SIZE = 163;
// The "BootFlow" value that a board can refuse to store.
inline constexpr UINT32 BOOT_FLOW_DROPPED_VALUE = 6;

inline constexpr UINTN SETUP_ITEM_COUNT = 15;
extern const SETUP_ITEM SetupItemTable[SETUP_ITEM_COUNT];

// Behind the read hooks SetupOverrideReadHook, BoardItemControlReadHook and
// SavedBrowserSetupReadHook.
[[nodiscard]] EFI_STATUS ReadWithSetupOverrides(StoreContext& Store, const PhaseFlags& Phase,
                                                const PlatformContext* Platform, const CHAR16* VariableName,
                                                const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                                VOID* Data);
// The caller's size and attributes stay as given.
[[nodiscard]] EFI_STATUS ReadBoardItemControl(StoreContext& Store, const PhaseFlags& Phase,
                                              const PlatformContext* Platform, const CHAR16* VariableName,
                                              const EFI_GUID* VendorGuid, UINTN* DataSize, VOID* Data);
[[nodiscard]] EFI_STATUS ReadSavedBrowserSetup(StoreContext& Store, const PhaseFlags& Phase,
                                               const PlatformContext* Platform, const CHAR16* VariableName,
                                               const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                               VOID* Data);

// Behind the pre-write hook BootFlowGuard: EFI_SUCCESS drops the write.
[[nodiscard]] EFI_STATUS FilterBootFlowWrite(StoreContext& Store, const PhaseFlags& Phase,
                                             const PlatformContext* Platform, const CHAR16* VariableName,
                                             const EFI_GUID* VendorGuid, UINTN DataSize, const VOID* Data);

// Behind the post-write hook SetupOverrideWriteNotify: tells the board's
// override service what a successful write stored in its items.
void NotifySetupOverrides(const PlatformContext* Platform, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                          UINTN DataSize, const VOID* Data, EFI_STATUS Status);
