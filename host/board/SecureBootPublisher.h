// What the board's boot-time Secure Boot driver does once the variable
// services are up: it publishes the volatile variables that tell the OS the
// Secure Boot state ("SetupMode", "SecureBoot", "AuditMode", "DeployedMode",
// "VendorKeys", "SignatureSupport"), created once per boot while the
// variable driver still lets them be created.
#pragma once

#include "host/smm/VariableSmiClient.h"

namespace host {

// Reads "DeploymentModeNv", "VendorKeysNv" and "PK" through client and
// writes the six variables (BS+RT). Returns the first failed write's status.
EFI_STATUS PublishSecureBootVariables(VariableSmiClient& client);

} // namespace host
