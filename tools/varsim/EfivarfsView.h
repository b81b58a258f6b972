// The variables of a running board as the Linux efivarfs file system shows
// them, without the kernel: one file per variable, named Name-GUID, whose
// content is the 4-byte little-endian attributes followed by the data. A
// write is one SetVariable (attributes from its first 4 bytes, append when
// EFI_VARIABLE_APPEND_WRITE is set), unlink deletes, and a refused write
// fails with the errno efivarfs gives for the status. Variables the OS
// should not delete by accident carry the immutable flag until chattr -i.
//
// Every request goes through the variable SMI client, as an OS reaches the
// firmware at runtime. The FUSE mount (Mount.cpp) and export/import of a
// plain directory are built on it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/smm/VariableSmiClient.h"
#include "tools/varsim/NameText.h"

namespace varsim {

// Name-GUID, as efivarfs names its files.
std::string EfivarfsFileName(const VariableId& id);
// The reverse; nullopt for a name that is not Name-GUID.
std::optional<VariableId> ParseEfivarfsFileName(std::string_view file);

// 4-byte little-endian attributes, then the data.
std::vector<uint8_t> EfivarfsContent(uint32_t attributes, std::span<const uint8_t> data);

// The errno efivarfs returns for the status of a write (0 for success), as
// Linux maps them: EINVAL for every status it does not name, so
// EFI_ACCESS_DENIED too. A refused delete is EINVAL whatever its status.
int ErrnoOfStatus(EFI_STATUS status);

// efivarfs's immutable convention: a variable is mutable by default only
// when it is a global variable efivarfs validates (boot and driver entries
// and orders, console paths, languages, Timeout, OsIndications); everything
// else, PK, KEK, db and dbx included, is immutable until chattr -i, so a
// stray rm cannot brick a machine.
bool RemovableByDefault(const VariableId& id);

// The flag bit of FS_IOC_GETFLAGS / FS_IOC_SETFLAGS.
inline constexpr uint32_t kImmutableFlag = 0x00000010; // FS_IMMUTABLE_FL

class EfivarfsView {
public:
    explicit EfivarfsView(host::VariableSmiClient& client) : client_(client) {}

    // Every file: the variables, then names created but not written yet.
    std::vector<std::string> List();
    // 0 and the file's size, or a negative errno.
    int Size(const std::string& file, uint64_t& size);
    // 0 and the whole content, or a negative errno.
    int Read(const std::string& file, std::vector<uint8_t>& content);
    // One SetVariable from a whole write: returns bytes.size() or a negative
    // errno. (Immutability is checked when the file is opened, as the kernel does.)
    int Write(const std::string& file, std::span<const uint8_t> bytes);
    // An empty file that becomes a variable with its first write; it is open once.
    int Create(const std::string& file);
    // Another open of a file; for writing, refused while it is immutable.
    int Open(const std::string& file, bool forWriting);
    // One open fewer: a created file closed by all before any write goes
    // away, as on efivarfs.
    void Release(const std::string& file);
    int Unlink(const std::string& file);
    int GetFlags(const std::string& file, uint32_t& flags);
    int SetFlags(const std::string& file, uint32_t flags);

private:
    bool Immutable(const std::string& file, const VariableId& id) const;

    host::VariableSmiClient& client_;
    std::map<std::string, int> created_;    // files created, no variable yet: their open count
    std::map<std::string, bool> immutable_; // flags changed by chattr
};

} // namespace varsim
