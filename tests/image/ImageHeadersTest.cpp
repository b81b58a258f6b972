// The two driver images as the build leaves them, read with the loader's own
// header reader: what an SMM core can load and nothing it would have to
// refuse or could not run.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/pe/PeImage.h"

namespace {

using host::pe::Directory;
using host::pe::PeHeaders;

constexpr std::size_t kImageLimit = 128 * 1024;

struct ImageCase {
    const char* File;
    // VarStoreSmm's service tables hold absolute addresses, which need base
    // relocations; SleepPrepSmm's code reaches everything relative to RIP.
    bool AbsoluteAddresses;
};

class ImageHeaders : public testing::TestWithParam<ImageCase> {
protected:
    std::filesystem::path Path() const { return std::filesystem::path(VARSTORE_IMAGE_DIR) / GetParam().File; }
};

TEST_P(ImageHeaders, IsAnX64SmmDriverImageWithNothingALoaderMustResolve)
{
    const std::vector<std::uint8_t> file = host::pe::ReadFile(Path());
    const PeHeaders headers = host::pe::ReadPeHeaders(file);
    EXPECT_EQ(headers.Machine, 0x8664);
    EXPECT_EQ(headers.Magic, 0x20B);
    EXPECT_EQ(headers.Subsystem, 11) << "EFI boot-service driver, the subsystem of SMM driver images";
    for (Directory none : {Directory::Export, Directory::Import, Directory::Exception, Directory::Tls,
                           Directory::DelayImport, Directory::ImportAddress}) {
        EXPECT_EQ(headers.Dir(none).Size, 0u) << "data directory " << static_cast<int>(none);
    }
    // Loadable at any address.
    EXPECT_EQ(headers.Characteristics & host::pe::kFileRelocsStripped, 0);
    EXPECT_EQ(headers.Dir(Directory::BaseRelocation).Size > 0, GetParam().AbsoluteAddresses);

    bool entryInCode = false;
    for (const host::pe::Section& section : headers.Sections) {
        // .CRT holds static constructors, .tls thread-local data: nothing in
        // SMM runs either.
        EXPECT_NE(section.Name.rfind(".CRT", 0), 0u) << section.Name;
        EXPECT_NE(section.Name.rfind(".tls", 0), 0u) << section.Name;
        EXPECT_NE(section.Name, ".ctors");
        EXPECT_NE(section.Name, ".init_array");
        const bool writable = (section.Characteristics & host::pe::kSectionWrite) != 0;
        const bool executable = (section.Characteristics & host::pe::kSectionExecute) != 0;
        EXPECT_FALSE(writable && executable) << section.Name;
        if (executable && headers.EntryPoint >= section.VirtualAddress &&
            headers.EntryPoint < section.VirtualAddress + section.VirtualSize) {
            entryInCode = true;
        }
    }
    EXPECT_TRUE(entryInCode);
    EXPECT_LE(file.size(), kImageLimit);
    EXPECT_LE(headers.SizeOfImage, kImageLimit);

    host::pe::LoadedImage image(file);
    EXPECT_EQ(image.Relocations() > 0, GetParam().AbsoluteAddresses);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ImageHeaders,
                         testing::Values(ImageCase{"VarStoreSmm.efi", true}, ImageCase{"SleepPrepSmm.efi", false}),
                         [](const auto& info) {
                             std::string name = info.param.File;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
