// Fuzzes signature-list validation and the append merge.
//
// Input layout: a u16 (little-endian) that, taken modulo the bytes that
// follow plus one, is the size of the stored data; the stored data; the rest
// is the appended data. Both sit in allocations of exactly their size, so
// AddressSanitizer reports any read outside them, and the certificate pool in
// one of exactly 64 KiB. Checked:
//   * validation answers one of its three statuses, a success counts at least
//     one list and no more than the data can hold, and leaves the pool reset;
//   * the merge never makes the appended data longer, reports
//     EFI_ALREADY_STARTED exactly when nothing is left, and merging its
//     result again with the same stored data changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "host/store/CertPoolRig.h"
#include "varstore/auth/SignatureList.h"

namespace {

std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, size_t size)
{
    auto out = std::make_unique<uint8_t[]>(size);
    if (size != 0) {
        std::memcpy(out.get(), data, size);
    }
    return out;
}

void CheckValidation(const uint8_t* data, size_t size, CertPoolRig& rig)
{
    UINTN count = 0;
    EFI_STATUS status = ValidateSignatureLists(rig.Block(), data, size, &count);
    FUZZ_CHECK(status == EFI_SUCCESS || status == EFI_SECURITY_VIOLATION || status == EFI_INVALID_PARAMETER);
    if (status == EFI_SUCCESS) {
        FUZZ_CHECK(count >= 1 && count * SIGNATURE_LIST_MIN_SIZE <= size);
        FUZZ_CHECK(IsWholeSignatureLists(data, size)); // nothing left over to swallow an append
    }
    const CertScratchPoolHeader& h = rig.Header();
    FUZZ_CHECK(h.Cursor == 0 || (h.Cursor == h.Top && h.HighWater == h.Base));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CertPoolRig* rig = new CertPoolRig();
    if (size < 2) {
        return 0;
    }
    size_t rest = size - 2;
    size_t storedSize = (size_t(data[0]) | (size_t(data[1]) << 8)) % (rest + 1);
    size_t appendedSize = rest - storedSize;
    auto stored = Copy(data + 2, storedSize);
    auto appended = Copy(data + 2 + storedSize, appendedSize);

    CheckValidation(appended.get(), appendedSize, *rig);
    CheckValidation(stored.get(), storedSize, *rig);

    UINTN left = appendedSize;
    EFI_STATUS status = MergeAppendedSignatures(appended.get(), &left, stored.get(), storedSize);
    FUZZ_CHECK(left <= appendedSize);
    if (storedSize == 0) {
        FUZZ_CHECK(status == EFI_SUCCESS && left == appendedSize);
    } else {
        FUZZ_CHECK(status == (left == 0 ? EFI_ALREADY_STARTED : EFI_SUCCESS));
    }

    auto result = Copy(appended.get(), left);
    UINTN again = left;
    (void)MergeAppendedSignatures(result.get(), &again, stored.get(), storedSize); // the check below judges it
    FUZZ_CHECK(again == left && (left == 0 || std::memcmp(result.get(), appended.get(), left) == 0));
    return 0;
}
