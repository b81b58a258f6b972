#include "tools/varsim/ImageFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "host/board/FlashFile.h"
#include "host/board/StoreCopies.h"
#include "host/flash/SpiFlash.h"
#include "host/store/StoreSession.h"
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

// A store image starts its records (behind a flash header, when it has one)
// with a record signature, or is erased there: an empty store. Anything
// else holds no store at all; empty when it holds one.
std::string DescribeNonStore(const std::vector<uint8_t>& bytes)
{
    const size_t first = host::StoreHeaderSize(bytes);
    static constexpr uint8_t signature[] = {'N', 'V', 'A', 'R'};
    if (bytes.size() < first + sizeof signature) {
        return "no room for a record behind the header";
    }
    const uint8_t* start = bytes.data() + first;
    if (std::equal(start, start + sizeof signature, signature) ||
        std::all_of(start, start + sizeof signature, [](uint8_t b) { return b == 0xFF; })) {
        return "";
    }
    char text[96];
    std::snprintf(text, sizeof text, "neither a record nor erased space at 0x%zx (%02x %02x %02x %02x ...)", first,
                  start[0], start[1], start[2], start[3]);
    return text;
}

} // namespace

std::vector<uint8_t> ReadBoundedFile(const std::string& path, uint64_t limit, const std::string& tooLarge)
{
    std::istream* in = &std::cin;
    std::ifstream file;
    if (path != "-") {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            if (error) {
                throw CommandFailure{StatusOfErrno(error.value()), path, error.message()};
            }
            throw CommandFailure{EFI_UNSUPPORTED, path, "not a regular file"};
        }
        const uint64_t size = std::filesystem::file_size(path, error);
        if (error) {
            throw CommandFailure{StatusOfErrno(error.value()), path, error.message()};
        }
        if (size > limit) {
            throw CommandFailure{EFI_BAD_BUFFER_SIZE, path, std::to_string(size) + " bytes: " + tooLarge};
        }
        file.open(path, std::ios::binary);
        if (!file) {
            throw CommandFailure{StatusOfErrno(errno), path, std::strerror(errno)};
        }
        in = &file;
    }
    // At most one byte more than the limit is read: a pipe that never ends
    // is refused as soon as it has said too much.
    std::vector<uint8_t> bytes;
    char chunk[64 * 1024];
    while (bytes.size() <= limit && in->read(chunk, sizeof chunk).gcount() > 0) {
        const uint64_t room = limit + 1 - bytes.size();
        const uint64_t take = std::min<uint64_t>(uint64_t(in->gcount()), room);
        bytes.insert(bytes.end(), chunk, chunk + take);
    }
    if (in->bad()) {
        throw CommandFailure{EFI_DEVICE_ERROR, path, "read error"};
    }
    if (bytes.size() > limit) {
        throw CommandFailure{EFI_BAD_BUFFER_SIZE, path, "more than " + std::to_string(limit) + " bytes: " + tooLarge};
    }
    return bytes;
}

std::vector<uint8_t> ReadImageFile(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadBoundedFile(path, kMaxImageSize, "larger than any NVRAM image");
    if (bytes.empty()) {
        throw CommandFailure{EFI_VOLUME_CORRUPTED, path, "empty file"};
    }
    return bytes;
}

StoreImage LoadStoreImage(const std::optional<std::string>& path)
{
    if (!path) {
        return {BuildSampleImage(), "(sample)", {}};
    }
    StoreImage image{ReadImageFile(*path), *path, {}};
    if (image.Bytes.size() == host::SpiFlash::kDefaultSize) {
        TakeCurrentCopy(image);
    }
    if (std::string finding = DescribeNonStore(image.Bytes); !finding.empty()) {
        throw CommandFailure{EFI_VOLUME_CORRUPTED, image.Source, "no variable store: " + finding};
    }
    return image;
}

StoreImage LoadImageOption(const std::optional<std::string>& path, Output& out)
{
    if (!path) {
        out.Warning("neither --image nor --flash given: reading the built-in sample image");
    }
    return LoadStoreImage(path);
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
