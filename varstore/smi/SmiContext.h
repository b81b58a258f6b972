// What the SMI layer keeps for one driver instance: the write-policy table
// with its SMI copy, and the service that vets communication buffers.
#pragma once

#include "platform/BufferValidation.h"
#include "varstore/smi/SmiEntryPoints.h"
#include "varstore/smi/WritePolicy.h"

struct SmiContext {
    WritePolicyState WritePolicy; // the write-policy table, its SMI copy and dump
    const BUFFER_VALIDATION_PROTOCOL* BufferValidation; // null when the platform has none: no SMI is served
    const SmiEntryPoints* EntryPoints;                  // handed down by the root
};
