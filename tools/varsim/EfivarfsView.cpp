#include "tools/varsim/EfivarfsView.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "host/image/GuidText.h"
#include "platform/Guids.h"
#include "platform/Memory.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/GuidText.h"

namespace varsim {

namespace {

// Every file with content starts with the variable's 32-bit attributes, so a write shorter than
// this is refused.
constexpr size_t kAttributesSize = 4;

// The global variables Linux's efivarfs validates itself and therefore lets
// the OS remove without chattr -i; a trailing '*' stands for any rest of the
// name (Boot0001, BootCurrent). Everything else, the Secure Boot keys
// included, is immutable there until chattr -i.
constexpr std::u16string_view kRemovableGlobalNames[] = {
    u"BootNext", u"BootOrder", u"Boot*", u"DriverOrder", u"Driver*", u"ConIn", u"ConInDev", u"ConOut",
    u"ConOutDev", u"ErrOut", u"ErrOutDev", u"Lang", u"OsIndications", u"PlatformLang", u"Timeout",
};

bool RemovableGlobalName(std::u16string_view name)
{
    for (std::u16string_view pattern : kRemovableGlobalNames) {
        // A starred pattern compares only the part before the star, and the others must match in
        // full: "Lang" does not cover "LangCodes".
        if (pattern.ends_with(u'*') ? name.starts_with(pattern.substr(0, pattern.size() - 1)) : name == pattern) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string EfivarfsFileName(const VariableId& id) { return Ucs2ToUtf8(id.Name) + "-" + host::FormatGuid(id.Guid); }

std::optional<VariableId> ParseEfivarfsFileName(std::string_view file)
{
    // Only the efivarfs spelling: a file named by an alias would list under another name.
    if (file.size() <= kGuidTextLength + 1 || file[file.size() - kGuidTextLength - 1] != '-' ||
        !host::ParseGuid(file.substr(file.size() - kGuidTextLength))) {
        return std::nullopt;
    }
    // The GUID was located from the end of the name, so dashes within the variable's own name do
    // no harm.
    std::optional<VariableId> id = ParseVariableId(file);
    if (!id || id->Name.empty()) {
        return std::nullopt;
    }
    return id;
}

std::vector<uint8_t> EfivarfsContent(uint32_t attributes, std::span<const uint8_t> data)
{
    // Sized once for both parts, so a variable with one byte of data gives a file of five bytes.
    std::vector<uint8_t> content(kAttributesSize + data.size());
    Store32(content.data(), attributes);
    std::copy(data.begin(), data.end(), content.begin() + kAttributesSize);
    return content;
}

int ErrnoOfStatus(EFI_STATUS status)
{
    switch (status) {
    case EFI_SUCCESS: return 0;
    case EFI_INVALID_PARAMETER: return EINVAL;
    case EFI_OUT_OF_RESOURCES: return ENOSPC;
    case EFI_DEVICE_ERROR: return EIO;
    case EFI_WRITE_PROTECTED: return EROFS;
    case EFI_SECURITY_VIOLATION: return EACCES;
    case EFI_NOT_FOUND: return ENOENT;
    case EFI_ABORTED: return EINTR;
    default: return EINVAL; // EFI_ACCESS_DENIED among them
    }
}

bool RemovableByDefault(const VariableId& id)
{
    // Both tests are needed: a vendor's own variable called "BootNext" stays immutable.
    return CompareGuid(&id.Guid, &EFI_GLOBAL_VARIABLE) && RemovableGlobalName(id.Name);
}

std::vector<std::string> EfivarfsView::List()
{
    std::vector<std::string> files;
    for (const Variable& variable : EnumerateThroughSmi(client_)) {
        files.push_back(EfivarfsFileName({variable.Name, variable.Guid}));
    }
    // Files created but not yet written are unknown to the firmware and are added here. The search
    // avoids listing a name twice if the variable has meanwhile come into being.
    for (const auto& [file, opens] : created_) {
        if (std::find(files.begin(), files.end(), file) == files.end()) {
            files.push_back(file);
        }
    }
    return files;
}

int EfivarfsView::Size(const std::string& file, uint64_t& size)
{
    std::vector<uint8_t> content;
    // The size comes from a full read, so it also serves as an existence check and counts the
    // attribute bytes.
    if (int error = Read(file, content); error != 0) {
        return error;
    }
    size = content.size();
    return 0;
}

int EfivarfsView::Read(const std::string& file, std::vector<uint8_t>& content)
{
    std::optional<VariableId> id = ParseEfivarfsFileName(file);
    if (!id) {
        return -ENOENT;
    }
    Variable value = ReadThroughSmi(client_, *id);
    if (EFI_ERROR(value.Status)) {
        // A pending file has no variable behind it and reads as empty. Only EFI_NOT_FOUND is
        // treated this way; other failures are still reported.
        if (value.Status == EFI_NOT_FOUND && created_.count(file) != 0) {
            content.clear();
            return 0;
        }
        return -ErrnoOfStatus(value.Status);
    }
    content = EfivarfsContent(value.Attributes, value.Data);
    return 0;
}

int EfivarfsView::Write(const std::string& file, std::span<const uint8_t> bytes)
{
    std::optional<VariableId> id = ParseEfivarfsFileName(file);
    if (!id) {
        return -EINVAL;
    }
    if (bytes.size() < kAttributesSize) {
        return -EINVAL;
    }
    uint32_t attributes = Load32(bytes.data());
    // The whole value is set by one call, so each write replaces or appends as its attributes say
    // and is not a piece of a longer stream.
    EFI_STATUS status = client_.SetVariable(id->Name, id->Guid, attributes, bytes.subspan(kAttributesSize));
    if (EFI_ERROR(status)) {
        return -ErrnoOfStatus(status);
    }
    // Reached only on success: after a failed write the file stays pending and can be written
    // again until its last close.
    created_.erase(file);
    return int(bytes.size());
}

int EfivarfsView::Create(const std::string& file)
{
    std::optional<VariableId> id = ParseEfivarfsFileName(file);
    if (!id) {
        return -EINVAL;
    }
    // Creating a file also opens it, so the count starts at 1 and one Release balances it.
    ++created_[file];
    return 0;
}

int EfivarfsView::Open(const std::string& file, bool forWriting)
{
    uint64_t size = 0;
    if (int error = Size(file, size); error != 0) {
        return error;
    }
    // A pending file skips the immutable test; otherwise a name that is immutable by default could
    // never be written for the first time.
    if (auto pending = created_.find(file); pending != created_.end()) {
        ++pending->second;
        return 0;
    }
    // The id needs no check before it is used, because Size has already parsed the same name
    // successfully.
    std::optional<VariableId> id = ParseEfivarfsFileName(file);
    if (forWriting && Immutable(file, *id)) {
        return -EPERM; // as the kernel refuses to open an immutable file for writing
    }
    return 0;
}

void EfivarfsView::Release(const std::string& file)
{
    // The last close discards a file that was never written. Written files have already left the
    // map, so closing them changes nothing.
    if (auto pending = created_.find(file); pending != created_.end() && --pending->second <= 0) {
        created_.erase(pending);
    }
}

int EfivarfsView::Unlink(const std::string& file)
{
    std::optional<VariableId> id = ParseEfivarfsFileName(file);
    if (!id) {
        return -ENOENT;
    }
    if (created_.erase(file) != 0) {
        return 0;
    }
    if (Immutable(file, *id)) {
        return -EPERM;
    }
    // efivarfs answers every refused delete with EINVAL, whatever the status.
    if (EFI_ERROR(client_.SetVariable(id->Name, id->Guid, 0, {}))) {
        return -EINVAL;
    }
    immutable_.erase(file);
    return 0;
}

bool EfivarfsView::Immutable(const std::string& file, const VariableId& id) const
{
    auto changed = immutable_.find(file);
    // An explicit setting wins in either direction. Without one, db is immutable and Boot0001 is
    // not.
    return changed != immutable_.end() ? changed->second : !RemovableByDefault(id);
}

int EfivarfsView::GetFlags(const std::string& file, uint32_t& flags)
{
    std::optional<VariableId> id = ParseEfivarfsFileName(file);
    if (!id) {
        return -ENOENT;
    }
    flags = Immutable(file, *id) ? kImmutableFlag : 0;
    return 0;
}

int EfivarfsView::SetFlags(const std::string& file, uint32_t flags)
{
    std::optional<VariableId> id = ParseEfivarfsFileName(file);
    if (!id) {
        return -ENOENT;
    }
    if ((flags & ~kImmutableFlag) != 0) {
        return -EOPNOTSUPP; // efivarfs keeps no other flag
    }
    // A cleared flag is stored as false and not erased, because a missing entry would fall back to
    // the default and make a key such as db immutable again.
    immutable_[file] = (flags & kImmutableFlag) != 0;
    return 0;
}

} // namespace varsim
