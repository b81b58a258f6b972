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
static_assert(offsetof(MemoryInterface, Ops) == 0);

// Sets up the memory interface; Phase and Platform are the instance's own and
// outlive it.
void InitMemoryInterface(MemoryInterface* Interface, const PhaseFlags* Phase, const PlatformContext* Platform);
