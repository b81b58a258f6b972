// A certificate as the driver's parser keeps it, for the commands that show
// certificates (cert, secureboot): as JSON and as labelled text rows.
#pragma once

#include <ostream>

#include "tools/varsim/Output.h"
#include "varstore/auth/X509Certificate.h"

namespace varsim {

json CertificateJson(const ParsedCertificate& c);
void PrintCertificate(std::ostream& o, const ParsedCertificate& c);

} // namespace varsim
