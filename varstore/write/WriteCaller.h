// The caller class handed to the variable check registry with every write:
// 3 for callers that come through SetVariable once the SMM environment is
// locked, 2 for everything else (trusted SMM callers, and every caller
// before the lock).
#pragma once

#include "platform/BaseTypes.h"
#include "varstore/store/PhaseFlags.h"

inline constexpr UINT8 WRITE_CALLER_TRUSTED = 2;
inline constexpr UINT8 WRITE_CALLER_LOCKED = 3;

// CallerCheck: the check registry protocol's byte, 0 while a trusted SMM
// caller's write runs.
UINT8 WriteCallerKind(const PhaseFlags& Phase, UINT8 CallerCheck);
