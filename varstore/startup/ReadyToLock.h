// The SMM ready-to-lock point: the platform is about to lock SMRAM and run
// third-party code, so from here on the driver's own rules bind every caller.
#pragma once

#include "platform/Status.h"

struct DriverContexts;

// Sets SmmLocked, writes the memory-overwrite lock variable 0, creates the
// request variable (0) when missing, turns the memory-overwrite filter on
// and locks the write policies and then the check registry.
void EnterSmmLockedPhase(DriverContexts& Driver);
