// StoreInterface: the nine operations through which every change of a store
// image is made. The memory interface changes only the image; the flash
// interface changes the flash part first and then brings the image to the
// same content, so the image always mirrors the active flash copy.
//
// Every slot answers a status. BeginUpdate and EndUpdate bracket each
// sequence of Erase and Write calls (flash write-enable and write-disable).
// Write never erases: it relies on the target being erased or on clearing
// bits only, as flash programming does.
//
// A failed EndUpdate is not the bracket's outcome: the bytes the bracket
// wrote are on flash and in the image whatever write-disable answers, so
// the callers drop it and answer with the outcome of their writes. (The
// flash-access service keeps its own write protection; a write-disable it
// refuses leaves nothing for the store to undo.)
#pragma once

#include "platform/Status.h"

struct StoreInterface {
    EFI_STATUS (*BeginUpdate)(const StoreInterface* This, UINT8* Address, UINTN Size);
    EFI_STATUS (*EndUpdate)(const StoreInterface* This, UINT8* Address, UINTN Size);
    EFI_STATUS (*Erase)(const StoreInterface* This, UINT8* Address, UINTN Size);
    EFI_STATUS (*Write)(const StoreInterface* This, UINT8* Address, UINTN Size, const VOID* Source);
    EFI_STATUS (*ResetContent)(const StoreInterface* This, UINT8* Base, UINTN Size);
    EFI_STATUS (*FinishReset)(const StoreInterface* This, BOOLEAN Failed, UINT8* Base);
    EFI_STATUS (*ConvertPointers)(const StoreInterface* This, UINT8* NewBase);
    EFI_STATUS (*VerifyHeader)(const StoreInterface* This, UINT8* Base);
    EFI_STATUS (*Reload)(const StoreInterface* This, UINT8* Base, UINTN Size, BOOLEAN NoRepair, UINT32* HeaderSize);
};

// Reload's own success values: the store was recreated, or its state byte updated.
inline constexpr EFI_STATUS RELOAD_STORE_RECREATED = 3;
inline constexpr EFI_STATUS RELOAD_STATE_UPDATED = 5;
// The current copy's firmware-volume length alone was wrong and its records
// walk cleanly: they are loaded (the image's length put right), and the
// caller rebuilds them into a good copy.
inline constexpr EFI_STATUS RELOAD_HEADER_REPAIRED = 7;
