// A board for power-cut tests of the variable write path: a 2 MiB SPI part at
// the top of 4 GiB holding the reference board's store copies, and a driver
// instance booted over it the way start-up loads the main store. Booting
// again over the same part is a reboot; the flash stays as the last run left
// it. Reading every variable back (enumeration plus GetVariable) gives a
// value that compares well against what a test expects.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/flash/FlashAccessService.h"
#include "host/flash/FlashLayout.h"
#include "host/flash/SpiFlash.h"
#include "host/flash/StoreCopyFormat.h"
#include "host/store/StoreSession.h"
#include "platform/VariableAttributes.h"
#include "varstore/ReadServices.h"
#include "varstore/WriteServices.h"
#include "varstore/flash/StoreInterface.h"

namespace writecut {

using Bytes = std::vector<uint8_t>;

inline constexpr uint64_t kPartSize = host::kTestPart.Size;
inline constexpr uint64_t kPartBase = host::kTestPart.Base;
inline constexpr uint64_t kStoreSize = host::kMainStore.Size;
// A copy the driver has retired: header and data valid, marked for update
// and deleted (its State byte reads 0xE0). Its header is the first 0x60 bytes.
inline constexpr uint8_t kRetiredFileState = 0x1F;
inline constexpr size_t kCopyHeaderSize = 0x60;
inline constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Vendor GUIDs of no special meaning to the driver (no global-variable rules,
// no keep lists).
inline constexpr EFI_GUID kVendorA = {0x6F1D2C3B, 0x4A59, 0x4E68, {0x97, 0x86, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
inline constexpr EFI_GUID kVendorB = {0x0A1B2C3D, 0x4E5F, 0x4607, {0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F}};
inline constexpr EFI_GUID kVendorNew = {0xD1C2B3A4, 0x9586, 0x4778, {0x8A, 0x9B, 0xAC, 0xBD, 0xCE, 0xDF, 0xE0, 0xF1}};

struct VariableKey {
    std::u16string Name;
    std::array<uint8_t, 16> Guid{};
    auto operator<=>(const VariableKey&) const = default;
};

inline VariableKey KeyOf(const std::u16string& name, const EFI_GUID& guid)
{
    VariableKey key{name, {}};
    CopyMem(key.Guid.data(), &guid, sizeof(guid));
    return key;
}

struct VariableValue {
    UINT32 Attributes = 0;
    Bytes Data;
    bool operator==(const VariableValue&) const = default;
};

using StoreContents = std::map<VariableKey, VariableValue>;

inline std::string Printable(const std::u16string& name)
{
    std::string text;
    for (char16_t c : name) {
        if (c >= 0x20 && c < 0x7F) {
            text += char(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(c));
            text += escape;
        }
    }
    return text;
}

// "Name-6f1d2c3b": the name and the first group of its vendor GUID, enough
// to tell this suite's variables apart in a message.
inline std::string Label(const VariableKey& key)
{
    char group[12];
    std::snprintf(group, sizeof group, "-%02x%02x%02x%02x", key.Guid[3], key.Guid[2], key.Guid[1], key.Guid[0]);
    return Printable(key.Name) + group;
}

inline std::string StatusText(EFI_STATUS status)
{
    if (const CHAR8* name = StatusName(status)) {
        return name;
    }
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(status));
    return text;
}

// Every variable the running instance serves. Problems of the enumeration
// itself (a name twice, an error other than the end, a name GetVariable
// cannot read) go to *problems.
inline StoreContents ReadAllVariables(std::vector<std::string>* problems)
{
    StoreContents contents;
    std::vector<CHAR16> name(512, 0);
    EFI_GUID guid{};
    for (int guard = 0; guard < 10000; ++guard) {
        UINTN size = name.size() * sizeof(CHAR16);
        EFI_STATUS status = GetNextVariableName(&size, name.data(), &guid);
        if (status == EFI_NOT_FOUND) {
            return contents;
        }
        if (status != EFI_SUCCESS) {
            problems->push_back("enumeration ended with " + StatusText(status));
            return contents;
        }
        std::u16string text(name.data());
        VariableValue value;
        value.Data.resize(0x10000);
        UINTN dataSize = value.Data.size();
        EFI_STATUS read = GetVariable(name.data(), &guid, &value.Attributes, &dataSize, value.Data.data());
        if (read != EFI_SUCCESS) {
            problems->push_back("enumerated \"" + Printable(text) + "\" reads as " + StatusText(read));
            continue;
        }
        value.Data.resize(dataSize);
        if (!contents.emplace(KeyOf(text, guid), value).second) {
            problems->push_back("\"" + Printable(text) + "\" enumerated twice");
            return contents;
        }
    }
    problems->push_back("enumeration does not end");
    return contents;
}

// The part and the driver instance running over it.
class Board {
public:
    explicit Board(bool twoCopies) : twoCopies_(twoCopies)
    {
        host::FormatStoreCopy(Flash, host::kMainStore);
        // The board has rebuilt its store before: the backup copy is a
        // retired copy whose old records fill it, so a rebuild must erase
        // every sector of it (and the cuts fall inside those erases).
        Bytes retired(host::kBackupStore.Size, 0x5A);
        const Bytes header = host::FreshStoreCopy(host::kBackupStore.Size, kRetiredFileState);
        std::copy(header.begin(), header.begin() + kCopyHeaderSize, retired.begin());
        Flash.WriteDirect(host::kBackupStore.Base, retired);
    }
    ~Board() { Session.reset(); }

    host::SpiFlash Flash{kPartSize, kPartBase};
    std::unique_ptr<host::StoreSession> Session;

    // Power on and start a fresh instance that loads the store from flash.
    EFI_STATUS Boot()
    {
        Session.reset();
        Flash.PowerOn();
        host::StoreSessionOptions options;
        options.Backing = host::MainBacking::Flash;
        options.Flash = host::FlashAccessService();
        options.ActiveCopy = host::kMainStore.Base;
        options.BackupCopy = twoCopies_ ? host::kBackupStore.Base : 0;
        Session = std::make_unique<host::StoreSession>(Bytes(kStoreSize, 0xFF), std::move(options));
        return Session->LoadStatus();
    }

    // Both store copies, as a test saves and restores them between runs.
    Bytes Nvram() const
    {
        auto bytes = Flash.Bytes(host::kNvramRegion.Base, host::kNvramRegion.Size);
        return Bytes(bytes.begin(), bytes.end());
    }
    void RestoreNvram(const Bytes& bytes) { Flash.WriteDirect(host::kNvramRegion.Base, bytes); }

    // Bytes still free in the main store for records (the space rule keeps
    // one spare GUID slot and 10 bytes between the records and the table).
    uint64_t MainRoom() const
    {
        const NvramStore* main = Session->Module().Store.Stores.MainNvStore;
        const UINT8* limit = main->Base + main->Size - 16 * (uint64_t(main->GuidCount) + 1) - 10;
        return limit > main->FreeSpace ? uint64_t(limit - main->FreeSpace) : 0;
    }

private:
    host::ScopedCurrentFlash current_{Flash};
    bool twoCopies_;
};

inline EFI_STATUS Write(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data)
{
    std::u16string n = name;
    EFI_GUID g = guid;
    return SetVariable(n.data(), &g, attributes, data.size(), const_cast<uint8_t*>(data.data()));
}

inline std::optional<VariableValue> Read(const std::u16string& name, const EFI_GUID& guid, EFI_STATUS* status)
{
    std::u16string n = name;
    EFI_GUID g = guid;
    VariableValue value;
    value.Data.resize(0x10000);
    UINTN size = value.Data.size();
    *status = GetVariable(n.data(), &g, &value.Attributes, &size, value.Data.data());
    if (*status != EFI_SUCCESS) {
        return std::nullopt;
    }
    value.Data.resize(size);
    return value;
}

inline Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

} // namespace writecut
