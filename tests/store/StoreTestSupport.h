// Shared helpers of the store read-path tests: vendor GUIDs, hand-filled
// descriptors over builder images, and thin wrappers around the read
// services that turn their results into values that compare well.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/image/GuidText.h"
#include "host/image/StoreImageBuilder.h"
#include "host/store/StoreSession.h"
#include "platform/Guids.h"
#include "platform/VariableAttributes.h"
#include "varstore/ReadServices.h"

namespace storetest {

using host::Bytes;
using host::StoreImageBuilder;
using host::StoreSession;
using host::StoreSessionOptions;
using host::UpdateSpec;
using host::VariableSpec;

inline constexpr EFI_GUID kVendorA = {0x3B8F1C2D, 0x4E5A, 0x4B6C, {0x9D, 0x7E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4}};
inline constexpr EFI_GUID kVendorB = {0x5C6D7E8F, 0x9012, 0x4345, {0xA6, 0xB7, 0xC8, 0xD9, 0xEA, 0xFB, 0x0C, 0x1D}};
inline constexpr EFI_GUID kVendorC = {0x7A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

inline constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;

// Statuses print by their UEFI names in failure messages.
inline std::string StatusText(EFI_STATUS status)
{
    if (const CHAR8* name = StatusName(status))
        return name;
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(status));
    return text;
}
#define EXPECT_STATUS(expr, expected) EXPECT_EQ(::storetest::StatusText(expr), ::storetest::StatusText(expected))
#define ASSERT_STATUS(expr, expected) ASSERT_EQ(::storetest::StatusText(expr), ::storetest::StatusText(expected))

inline bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return CompareGuid(&a, &b); }

inline VariableSpec Var(std::u16string name, const EFI_GUID& guid, Bytes data, UINT32 attributes = kNvBsRt)
{
    VariableSpec spec;
    spec.Name = std::move(name);
    spec.Guid = guid;
    spec.Data = std::move(data);
    spec.Attributes = attributes;
    return spec;
}

// A descriptor filled in by hand (no ResetStore/ScanStore), so that record
// tests depend only on the record functions: records start at headerSize,
// the used area ends at used.
inline NvramStore Describe(Bytes& image, size_t used, UINT32 headerSize = 0,
                           UINT8 flags = NVRAM_STORE_NON_VOLATILE)
{
    NvramStore s{};
    s.Base = image.data();
    s.Size = image.size();
    s.GuidTableTop = image.data() + image.size() - 16;
    s.FreeSpace = image.data() + used;
    s.FirstRecord = AsRecord(image.data() + headerSize);
    s.Flags = flags;
    s.HeaderSize = headerSize;
    return s;
}

inline NvarRecord* RecordAt(Bytes& image, size_t offset) { return AsRecord(image.data() + offset); }
inline NvarRecord* RecordAt(NvramStore* store, size_t offset) { return AsRecord(store->Base + offset); }
inline size_t OffsetOf(const NvramStore* store, const void* p)
{
    return static_cast<size_t>(static_cast<const UINT8*>(p) - store->Base);
}

// A store image that is the data of a "StdDefaults" or "MfgDefaults" variable.
inline Bytes DefaultsImage(const std::vector<VariableSpec>& vars, size_t size = 0x800)
{
    StoreImageBuilder b(size);
    for (const VariableSpec& v : vars)
        b.AddVariable(v);
    return b.Take();
}

inline VariableSpec DefaultsVariable(const std::u16string& name, Bytes image)
{
    return Var(name, host::kNvramDefaultsGuid, std::move(image), kNvBs);
}

struct ReadResult {
    EFI_STATUS Status = EFI_SUCCESS;
    UINT32 Attributes = 0;
    UINTN Size = 0;
    Bytes Data;
};

// GetVariable with a buffer of bufferSize bytes.
inline ReadResult Read(const std::u16string& name, const EFI_GUID& guid, size_t bufferSize = 512)
{
    std::u16string n = name;
    EFI_GUID g = guid;
    ReadResult r;
    Bytes buffer(bufferSize + 1, 0xEE);
    r.Size = bufferSize;
    r.Status = GetVariable(n.data(), &g, &r.Attributes, &r.Size, bufferSize == 0 ? nullptr : buffer.data());
    if (r.Status == EFI_SUCCESS)
        r.Data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.Size));
    return r;
}

struct VariableName {
    std::u16string Name;
    EFI_GUID Guid;
    bool operator==(const VariableName& o) const { return Name == o.Name && SameGuid(Guid, o.Guid); }
};

inline void PrintTo(const VariableName& v, std::ostream* os)
{
    *os << '"';
    for (char16_t c : v.Name)
        *os << (c < 0x80 ? static_cast<char>(c) : '?');
    *os << "\"/" << std::hex << v.Guid.Data1 << std::dec;
}

// Every name GetNextVariableName gives, in order, from an empty name to
// EFI_NOT_FOUND; the final status is checked as well.
inline std::vector<VariableName> EnumerateAll()
{
    std::vector<VariableName> names;
    std::vector<CHAR16> buffer(512, 0);
    EFI_GUID guid{};
    for (int guard = 0; guard < 5000; ++guard) {
        UINTN size = buffer.size() * sizeof(CHAR16);
        EFI_STATUS status = GetNextVariableName(&size, buffer.data(), &guid);
        if (status == EFI_NOT_FOUND) {
            EXPECT_EQ(buffer[0], 0) << "the end of the enumeration clears the name";
            return names;
        }
        EXPECT_STATUS(status, EFI_SUCCESS);
        if (status != EFI_SUCCESS)
            return names;
        EXPECT_EQ(size, (std::char_traits<char16_t>::length(buffer.data()) + 1) * 2);
        names.push_back({buffer.data(), guid});
    }
    ADD_FAILURE() << "enumeration does not end";
    return names;
}

// The same enumeration, each call with a buffer that just holds the previous
// name. When the next name is longer the call fails with EFI_BUFFER_TOO_SMALL,
// leaves the buffer and GUID exactly as they were, and a retry with the size
// it asked for continues from the same place, also across the end of a store.
inline std::vector<VariableName> EnumerateWithTightBuffers(int* retries)
{
    std::vector<CHAR16> buffer(64, 0x5A5A);
    buffer[0] = 0;
    EFI_GUID guid = {0x7A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
    std::vector<VariableName> names;
    for (int guard = 0; guard < 100; ++guard) {
        const UINTN fits = (std::char_traits<char16_t>::length(buffer.data()) + 1) * 2;
        UINTN size = fits;
        const std::vector<CHAR16> before = buffer;
        const EFI_GUID guidBefore = guid;
        EFI_STATUS status = GetNextVariableName(&size, buffer.data(), &guid);
        if (status == EFI_BUFFER_TOO_SMALL) {
            ++*retries;
            EXPECT_GT(size, fits);
            EXPECT_EQ(buffer, before) << "after " << names.size() << " names";
            EXPECT_TRUE(SameGuid(guid, guidBefore));
            status = GetNextVariableName(&size, buffer.data(), &guid);
        }
        if (status == EFI_NOT_FOUND)
            return names;
        EXPECT_STATUS(status, EFI_SUCCESS);
        if (status != EFI_SUCCESS)
            return names;
        names.push_back({buffer.data(), guid});
    }
    ADD_FAILURE() << "enumeration does not end";
    return names;
}

} // namespace storetest
