// The write path's table of the checks it asks of the layers above it
// (write/WriteChecks.h); InitVarStoreModule hands it down through the write
// context.
#pragma once

#include "varstore/write/WriteChecks.h"

extern const WriteChecks WriteCheckRows;
