#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"

namespace varsim {

namespace {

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

CommandRun DeclareSample(CLI::App& command)
{
    auto file = std::make_shared<std::string>();
    command.add_option("file", *file, "Output file")->required();
    return [file](const GlobalOptions& global, Output& out) { return RunSample(global, *file, out); };
}

} // namespace

const Command kSampleCommand{"sample", "Write the built-in sample image to a file", DeclareSample};

} // namespace varsim
