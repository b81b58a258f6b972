/*
 * Turns a path, or none, into the bytes of one store image, and writes byte vectors back out.
 * LoadStoreImage reads through ReadImageFile, then uses the length alone to decide whether the
 * bytes are a whole flash part; in that case TakeCurrentCopy replaces them with one store copy and
 * lists both in Copies. A file error reaches the caller as a CommandFailure with a firmware
 * status, the path and a reason.
 */
#include "tools/varsim/ImageFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/board/FlashFile.h"
#include "host/board/StoreCopies.h"
#include "host/flash/SpiFlash.h"
#include "tools/varsim/CommandFailure.h"
#include "tools/varsim/SampleImage.h"

namespace varsim {

namespace {

// Errors outside the list, an errno of 0 included, become EFI_DEVICE_ERROR.
EFI_STATUS StatusOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return EFI_NOT_FOUND;
    case EACCES:
    case EPERM: return EFI_ACCESS_DENIED;
    case EROFS: return EFI_WRITE_PROTECTED;
    case ENOSPC: return EFI_VOLUME_FULL;
    default: return EFI_DEVICE_ERROR;
    }
}

// A whole flash part: the store is the copy the firmware would load.
void TakeCurrentCopy(StoreImage& image)
{
    host::StoreCopies copies = host::InspectStoreCopies(image.Bytes);
    if (std::string finding = host::DescribeUnrecognisedStores(image.Bytes); !finding.empty()) {
        throw CommandFailure{EFI_VOLUME_CORRUPTED, image.Source, "a flash part's size, but " + finding};
    }
    // Recorded main first, then backup, before the check below that one is usable. The current
    // copy is marked by pointer comparison, so at most one entry carries the mark.
    for (const host::StoreCopyView* copy : {&copies.Main, &copies.Backup}) {
        image.Copies.push_back({copy->Name, copy->Address, copy->State, copy->HeaderSize != 0,
                                copy == copies.Current(), {copy->Bytes.begin(), copy->Bytes.end()}});
    }
    if (copies.Current() == nullptr) {
        throw CommandFailure{EFI_VOLUME_CORRUPTED, image.Source,
                             "a flash part whose store copies are both unusable (main " +
                                 host::CopyStateName(copies.Main.State) + ", backup " +
                                 host::CopyStateName(copies.Backup.State) + ")"};
    }
    image.Bytes.assign(copies.Current()->Bytes.begin(), copies.Current()->Bytes.end());
}

} // namespace

std::vector<uint8_t> ReadImageFile(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        if (error) {
            throw CommandFailure{StatusOfErrno(error.value()), path, error.message()};
        }
        // With no error code the path was examined but is something else, such as a directory.
        throw CommandFailure{EFI_UNSUPPORTED, path, "not a regular file"};
    }
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error) {
        throw CommandFailure{StatusOfErrno(error.value()), path, error.message()};
    }
    // Checked before the buffer is allocated, so the limit also bounds memory use; exactly 64 MiB
    // still passes.
    if (size > kMaxImageSize) {
        throw CommandFailure{EFI_BAD_BUFFER_SIZE, path, "larger than any NVRAM image"};
    }
    if (size == 0) {
        throw CommandFailure{EFI_VOLUME_CORRUPTED, path, "empty file"};
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw CommandFailure{StatusOfErrno(errno), path, std::strerror(errno)};
    }
    std::vector<uint8_t> bytes(size);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    // Catches a file that shrank after its size was taken.
    if (uint64_t(file.gcount()) != size) {
        throw CommandFailure{EFI_DEVICE_ERROR, path, "short read"};
    }
    return bytes;
}

StoreImage LoadStoreImage(const std::optional<std::string>& path)
{
    if (!path) {
        return {BuildSampleImage(), "(sample)", {}};
    }
    StoreImage image{ReadImageFile(*path), *path, {}};
    // Only a file of exactly the part's size is split; another length is kept as read.
    if (image.Bytes.size() == host::SpiFlash::kDefaultSize) {
        TakeCurrentCopy(image);
    }
    return image;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw CommandFailure{StatusOfErrno(errno), path, std::strerror(errno)};
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing first flushes buffered bytes, so a write error that shows only then is still seen by
    // the test below.
    file.close();
    if (!file) {
        throw CommandFailure{EFI_DEVICE_ERROR, path, "write failed"};
    }
}

} // namespace varsim
