/*
 * Defines the shared instance pointer, null until the entry sets it.
 */
#include "sleepprep/SleepPrepModule.h"

SleepPrepModule* gSleepPrep = nullptr;
