/*
 * Writes the image that LoadStoreImage supplies when it is given no path to the named file, then
 * reports the file and its size.
 */
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"

namespace varsim {

EFI_STATUS RunSample(const GlobalOptions&, const std::string& file, Output& out)
{
    StoreImage image = LoadStoreImage(std::nullopt);
    WriteFile(file, image.Bytes);
    out.Emit("file", file, nullptr);
    out.Emit("size", image.Bytes.size(), [&](std::ostream& o) {
        o << "wrote the sample image (" << image.Bytes.size() << " bytes) to " << file << "\n";
    });
    return EFI_SUCCESS;
}

} // namespace varsim
