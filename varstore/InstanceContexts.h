// The contexts of the running instance in the one piece the start-up steps
// take (see varstore/startup/DriverContexts.h).
#pragma once

#include "varstore/VarStoreModule.h"
#include "varstore/startup/DriverContexts.h"

inline DriverContexts ContextsOf(VarStoreModule& Module)
{
    return {Module.Store, Module.Flash, Module.Write, Module.Auth, Module.Policy,
            Module.Smi, Module.Startup, Module.Platform, Module.Io};
}
