// The memory interface: the StoreInterface of the stores that live only in
// memory (the volatile store, a memory-only main store, the images a rebuild
// composes in scratch). Its slots change only the image. Each driver
// instance owns one; its slots have the fixed StoreInterface signatures, so
// the phase and the platform its store reset reports through are handed to
// it when it is set up.
#pragma once

#include "platform/Platform.h"
#include "varstore/flash/StoreInterface.h"
#include "varstore/store/PhaseFlags.h"

struct MemoryInterface {
    StoreInterface Ops;              // must stay first: the slots receive &Ops
    const PhaseFlags* Phase;         // no reset is reported once the operating system runs
    const PlatformContext* Platform; // whose status-code service reports
};

// Sets up the memory interface; Phase and Platform are the instance's own and
// outlive it.
void InitMemoryInterface(MemoryInterface* Interface, const PhaseFlags* Phase, const PlatformContext* Platform);

// Transitional: the slots of the constant MemoryStoreInterface (StoreInterface.h),
// defined at the root, whose ResetContent reaches the instance and calls
// ResetMemoryStoreContent; callers outside this folder move to the instance's
// MemoryInterface.
EFI_STATUS MemoryBracket(const StoreInterface* This, UINT8* Address, UINTN Size);
EFI_STATUS MemoryErase(const StoreInterface* This, UINT8* Address, UINTN Size);
EFI_STATUS MemoryWrite(const StoreInterface* This, UINT8* Address, UINTN Size, const VOID* Source);
[[nodiscard]] EFI_STATUS ResetMemoryStoreContent(const PhaseFlags& Phase, const PlatformContext* Platform,
                                                 const StoreInterface* This, UINT8* Base, UINTN Size);
[[nodiscard]] EFI_STATUS MemoryFinishReset(const StoreInterface* This, BOOLEAN Failed, UINT8* Base);
[[nodiscard]] EFI_STATUS MemoryConvertPointers(const StoreInterface* This, UINT8* NewBase);
[[nodiscard]] EFI_STATUS MemoryVerifyHeader(const StoreInterface* This, UINT8* Base);
[[nodiscard]] EFI_STATUS MemoryReload(const StoreInterface* This, UINT8* Base, UINTN Size, BOOLEAN NoRepair,
                                      UINT32* HeaderSize);
