// fvpack DIR: packages VarStoreSmm.efi and SleepPrepSmm.efi of DIR as PI
// firmware files (VarStoreSmm.ffs, SleepPrepSmm.ffs) and both in one firmware
// volume (SmmDrivers.fv), for a board's firmware image. The volume is walked
// back before it is written.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/fv/DriverFiles.h"

namespace {

std::vector<std::uint8_t> Read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fvpack DIR   (DIR holds VarStoreSmm.efi and SleepPrepSmm.efi)\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    try {
        const std::vector<std::vector<std::uint8_t>> files = {
            host::fv::EncodeFirmwareFile(host::fv::VarStoreSmmFile(Read(dir / "VarStoreSmm.efi"))),
            host::fv::EncodeFirmwareFile(host::fv::SleepPrepSmmFile(Read(dir / "SleepPrepSmm.efi"))),
        };
        const std::vector<std::uint8_t> volume = host::fv::EncodeFirmwareVolume(files);
        if (host::fv::ReadFirmwareVolume(volume).size() != files.size()) {
            throw std::runtime_error("the volume does not walk back to its two files");
        }
        Write(dir / "VarStoreSmm.ffs", files[0]);
        Write(dir / "SleepPrepSmm.ffs", files[1]);
        Write(dir / "SmmDrivers.fv", volume);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fvpack: %s\n", error.what());
        return 1;
    }
    return 0;
}
