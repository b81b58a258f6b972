// The write side of the variable services below their entries (the EFIAPI
// functions at the driver's root, varstore/WriteServices.h): the write a
// caller of SetVariable makes, the hook walk around every write, and
// UpdateVariable, which decides between deleting, updating in place,
// appending a record and rebuilding a store.
#pragma once

#include "platform/BoardIo.h"
#include "platform/Platform.h"
#include "platform/Status.h"
#include "varstore/store/NvramStore.h"
#include "varstore/store/PhaseFlags.h"
#include "varstore/write/Mirror.h"

struct StoreContext;
struct FlashContext;
struct WriteContext;

// A write through the SetVariable service: the memory-overwrite-request
// control first, then WriteVariable.
[[nodiscard]] EFI_STATUS WriteVariableFromCaller(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                                 const PhaseFlags& Phase, MirrorState& Mirror,
                                                 const PlatformContext* Platform, const BOARD_IO* Io,
                                                 CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                                 UINTN DataSize, VOID* Data);

// SetVariableWithHooks, then the boot-time images are brought up to date.
[[nodiscard]] EFI_STATUS WriteVariable(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                       const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                                       const BOARD_IO* Io, CHAR16* VariableName, EFI_GUID* VendorGuid,
                                       UINT32 Attributes, UINTN DataSize, VOID* Data);

// The Super I/O sequences, the checks and both hook walks around UpdateVariable.
[[nodiscard]] EFI_STATUS SetVariableWithHooks(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                              const PhaseFlags& Phase, const PlatformContext* Platform,
                                              const BOARD_IO* Io, CHAR16* VariableName, EFI_GUID* VendorGuid,
                                              UINT32 Attributes, UINTN DataSize, VOID* Data);

// The core, without hooks; also called by the writers inside the driver.
[[nodiscard]] EFI_STATUS UpdateVariable(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                        const PhaseFlags& Phase, const PlatformContext* Platform,
                                        const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                        UINTN DataSize, VOID* Data);

// The memory-overwrite-request control in front of every SetVariable;
// EFI_UNSUPPORTED lets a write through. Its own writes of the lock variable
// go through WriteVariable.
[[nodiscard]] EFI_STATUS MemoryOverwriteRequestFilter(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                                      const PhaseFlags& Phase, MirrorState& Mirror,
                                                      const PlatformContext* Platform, const BOARD_IO* Io,
                                                      CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                                      UINTN DataSize, VOID* Data);

// QueryVariableInfo below its entry: the space of the store Attributes select.
[[nodiscard]] EFI_STATUS QueryStorageSpace(const StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                           const PlatformContext* Platform, UINT32 Attributes,
                                           UINT64* MaximumVariableStorageSize, UINT64* RemainingVariableStorageSize,
                                           UINT64* MaximumVariableSize);
