// SMRAM pages for the memory the driver keeps for its whole life: the store
// images, the name cache pool and the scratch pool.
#pragma once

#include "platform/Platform.h"

// SMRAM pages (runtime-services data) from the platform's SMM services for
// Size bytes rounded up to whole 4 KiB pages; null when there are none or
// Size is 0.
VOID* AllocateStorePages(const PlatformContext* Platform, UINT64 Size);

// Gives back pages AllocateStorePages handed out for Size bytes; null or a
// Size of 0 changes nothing.
void FreeStorePages(const PlatformContext* Platform, VOID* Pages, UINT64 Size);
