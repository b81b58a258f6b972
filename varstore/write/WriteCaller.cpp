#include "varstore/write/WriteCaller.h"

UINT8 WriteCallerKind(const PhaseFlags& Phase, UINT8 CallerCheck)
{
    return Phase.SmmLocked && CallerCheck != 0 ? WRITE_CALLER_LOCKED : WRITE_CALLER_TRUSTED;
}
