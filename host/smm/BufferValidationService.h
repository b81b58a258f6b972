// The platform's buffer-validation service on the simulated board: tells an
// SMI handler whether a range lies entirely outside SMRAM. SMRAM is the
// HostPlatform's arena; everything else (OS memory, boot pool, the arena's
// margins) is outside.
#pragma once

#include <cstdint>

#include "host/platform/HostPlatform.h"
#include "platform/BufferValidation.h"

namespace host {

// True when no byte of [address, address + size) lies in SMRAM and the range
// does not wrap past the top of the address space. A range of size 0 is
// judged by its address alone.
bool RangeOutsideSmram(const SmramArena& smram, uint64_t address, uint64_t size);

// Installs the service into the platform's SMM protocol database under
// BUFFER_VALIDATION_PROTOCOL_GUID and returns its interface. The interface
// carries no context: it checks against the current platform's SMRAM.
BUFFER_VALIDATION_PROTOCOL* InstallBufferValidationService(HostPlatform& platform);

} // namespace host
