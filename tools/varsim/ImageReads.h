// Reading an image file's variables through the driver's read path, the way
// an operating system calls GetNextVariableName and GetVariable. The image
// is open in the running driver instance (host::StoreSession).
#pragma once

#include <vector>

#include "host/store/StoreSession.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/VariableInfo.h"

namespace varsim {

// Every variable with its attributes, data and source; throws
// CommandFailure when the enumeration fails or never ends.
std::vector<Variable> EnumerateImage(host::StoreSession& session);

// GetVariable as a caller that does not know the size; the status is in the result.
Variable ReadFromImage(const VariableId& id);

} // namespace varsim
