#include "tools/varsim/VariableSource.h"

#include "host/store/LinkedDriverView.h"

namespace varsim {

std::string VariableSource(const VariableId& id) { return host::LinkedVariableSource(id.Name, id.Guid); }

} // namespace varsim
