#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/Output.h"

namespace varsim {

void RunSample(const GlobalOptions& global, const std::string& file, std::ostream& out)
{
    StoreImage image = LoadStoreImage(std::nullopt);
    WriteFile(file, image.Bytes);
    if (global.Json) {
        PrintJson(out, {{"file", file}, {"size", image.Bytes.size()}});
    } else {
        out << "wrote the sample image (" << image.Bytes.size() << " bytes) to " << file << "\n";
    }
}

} // namespace varsim
