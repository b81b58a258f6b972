// The image builder is the second encoder of the store format that the other
// tests trust for their expected bytes, so it is pinned here to hand-written
// bytes taken from the format tables.
#include <gtest/gtest.h>

#include "host/image/GuidText.h"
#include "host/image/Ucs2.h"
#include "tests/store/StoreTestSupport.h"

namespace storetest {
namespace {

// Builds store images in memory with StoreImageBuilder and compares chosen byte ranges with
// literals written out by hand. AddVariable, AddUpdate and AppendTorn return the offset of the
// record they append, and the checks index from it. Records grow upward from the start of the
// record area while the GUID table grows downward from the end of the image, so the order of the
// calls decides both record offsets and GUID indices. Slice does no range check: offset + size
// must stay within the image. The final test covers the GUID and UTF-8 text helpers and needs no
// builder.
Bytes Slice(const Bytes& image, size_t offset, size_t size)
{
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset),
                 image.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

Bytes GuidVec(const EFI_GUID& g)
{
    const auto b = host::GuidBytes(g);
    return Bytes(b.begin(), b.end());
}

// Reads a little-endian 16-bit field: the shift binds before the OR, so bytes 4C 00 give 76. Both
// at and at + 1 must lie inside the vector.
uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

TEST(ImageBuilder, HeaderRecordWithAsciiNameAndGuidIndex)
{
    StoreImageBuilder b(0x100);
    const size_t at = b.AddVariable(Var(u"ElevenChars", kVendorA, {1, 2, 3, 4, 5}, kNvBsRt));
    const Bytes expected = {
        0x4E, 0x56, 0x41, 0x52,                                           // "NVAR"
        0x1C, 0x00,                                                       // Size 28
        0xFF, 0xFF, 0xFF,                                                 // Next: none
        0x83,                                                             // VALID | ASCII_NAME | RUNTIME
        0x00,                                                             // GUID index 0
        'E', 'l', 'e', 'v', 'e', 'n', 'C', 'h', 'a', 'r', 's', 0x00,      // name
        0x01, 0x02, 0x03, 0x04, 0x05,                                     // data
    };
    EXPECT_EQ(at, 0u);
    // Size 28 is the 10-byte record header, 1 byte of GUID index, 12 of name with its terminator
    // and 5 of data.
    EXPECT_EQ(Slice(b.Image(), 0, 28), expected);
    EXPECT_EQ(b.End(), 28u);
    // The byte just past the record must still be erased, which shows that nothing was written
    // beyond Size.
    EXPECT_EQ(b.Image()[28], 0xFF);
    // GUID-table entry 0: the last 16 bytes, in on-flash byte order.
    const Bytes guid = {0x2D, 0x1C, 0x8F, 0x3B, 0x5A, 0x4E, 0x6C, 0x4B,
                        0x9D, 0x7E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4};
    EXPECT_EQ(Slice(b.Image(), 0x100 - 16, 16), guid);
    EXPECT_EQ(b.GuidCount(), 1u);
}

TEST(ImageBuilder, UcsNameFullGuidAndAuthenticatedExtendedHeader)
{
    StoreImageBuilder b(0x200);
    // U+0100 does not fit one byte, so the name is stored as UCS-2 and the ASCII_NAME bit stays
    // out of the flags checked below.
    VariableSpec v = Var(u"K\u0100", kVendorB, {0xAB}, kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS);
    v.FullGuid = true;
    v.AuthCounter = 0x0102030405060708ull;
    for (size_t i = 0; i < 32; ++i)
        v.AuthKeyDigest[i] = static_cast<uint8_t>(0xC0 + i);
    b.AddVariable(v);
    // This reference is also read after AddUpdate below, so the checks there depend on Image()
    // exposing the live buffer and not a snapshot.
    const Bytes& img = b.Image();
    // 10 + 16 GUID + 6 name + 1 data + 43 extended header.
    ASSERT_EQ(Word(img, 4), 76);
    EXPECT_EQ(img[9], 0x80 | 0x40 | 0x10 | 0x04 | 0x01); // VALID AUTH_WRITE EXT_HEADER GUID RUNTIME
    EXPECT_EQ(Slice(img, 10, 16), GuidVec(kVendorB));
    EXPECT_EQ(Slice(img, 26, 6), (Bytes{'K', 0x00, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(img[32], 0xAB);
    EXPECT_EQ(img[33], 0x20);                                              // ExtAttributes: AT bit
    EXPECT_EQ(Slice(img, 34, 8), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));        // AuthCounter
    EXPECT_EQ(img[42], 0xC0);
    EXPECT_EQ(img[73], 0xDF);                                              // AuthKeyDigest
    // ExtSize is the last word of the record, so a reader can find the extended header from the
    // end. 43 is 1 byte of attributes, 8 of counter, 32 of digest and 2 for ExtSize itself.
    EXPECT_EQ(Word(img, 74), 43);                                          // ExtSize
    EXPECT_EQ(b.GuidCount(), 0u) << "a full GUID takes no table entry";

    // Its update carries ExtAttributes 0, the counter and ExtSize 11.
    UpdateSpec u;
    u.AuthCounter = 9;
    const size_t up = b.AddUpdate(0, {0x55}, u);
    EXPECT_EQ(up, 76u);
    // An update has neither name nor GUID, so its data starts right after the 10-byte header: 10 +
    // 1 data + 11 extended header gives Size 22.
    EXPECT_EQ(Slice(img, 76, 22), (Bytes{0x4E, 0x56, 0x41, 0x52, 22, 0, 0xFF, 0xFF, 0xFF, 0xD8, 0x55,
                                         0x00, 9, 0, 0, 0, 0, 0, 0, 0, 11, 0}));
    EXPECT_EQ(Slice(img, 6, 3), (Bytes{76, 0, 0})) << "header's Next programmed";
}

TEST(ImageBuilder, ChecksummedRecordSumsToZero)
{
    StoreImageBuilder b(0x100);
    VariableSpec v = Var(u"A", kVendorA, {0x10}, kNvBsRt);
    v.Checksum = true;
    b.AddVariable(v);
    // Size 18, flags VALID|EXT_HEADER|ASCII|RUNTIME; extended header
    // {ExtAttributes 01, checksum, ExtSize 4}. Sum of 12 00 93 00 41 00 10 01
    // 04 00 is 0xFB, so the checksum byte is 0x05.
    const Bytes expected = {0x4E, 0x56, 0x41, 0x52, 0x12, 0x00, 0xFF, 0xFF, 0xFF,
                            0x93, 0x00, 0x41, 0x00, 0x10, 0x01, 0x05, 0x04, 0x00};
    EXPECT_EQ(Slice(b.Image(), 0, 18), expected);
    // The sum runs over the finished record, checksum byte included: 0xFB + 0x05 wraps to 0.
    // Signature and Next do not count towards it, so linking a later update leaves the checksum
    // valid.
    EXPECT_EQ(host::NvarChecksum(expected), 0);
}

TEST(ImageBuilder, NameFormGuidTableAndChains)
{
    StoreImageBuilder b(0x4000);
    // 0x80..0xFF still fits one byte; one character >= 0x100 makes all UCS-2.
    const size_t latin = b.AddVariable(Var(u"\u00e9t\u00e9", kVendorA, {1}));
    const size_t wide = b.AddVariable(Var(u"ab\u0101", kVendorA, {1}));
    // ForceUcs2 makes a name that would fit one byte per character take two. This is also the
    // first use of kVendorB, which is why its record gets GUID index 1.
    const size_t forced = [&] {
        VariableSpec v = Var(u"ab", kVendorB, {1});
        v.ForceUcs2 = true;
        return b.AddVariable(v);
    }();
    EXPECT_EQ(Slice(b.Image(), latin + 9, 6), (Bytes{0x83, 0x00, 0xE9, 't', 0xE9, 0x00}));
    EXPECT_EQ(Slice(b.Image(), wide + 9, 10), (Bytes{0x81, 0x00, 'a', 0, 'b', 0, 0x01, 0x01, 0, 0}));
    EXPECT_EQ(Slice(b.Image(), forced + 9, 8), (Bytes{0x81, 0x01, 'a', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(Slice(b.Image(), 0x4000 - 32, 16), GuidVec(kVendorB))
        << "entry 1 sits below entry 0";

    // Update chain: Next of the last linked record, relative to it; a torn
    // update keeps its signature erased; an unlinked one leaves Next alone.
    const size_t head = b.AddVariable(Var(u"C", kVendorA, {1}));
    const size_t u1 = b.AddUpdate(head, {2});
    UpdateSpec torn;
    torn.Torn = true;
    const size_t u2 = b.AddUpdate(head, {3}, torn);
    UpdateSpec unlinked;
    unlinked.Link = false;
    const size_t u3 = b.AddUpdate(head, {4}, unlinked);
    const Bytes& img = b.Image();
    EXPECT_EQ(Slice(img, head + 6, 3), (Bytes{static_cast<uint8_t>(u1 - head), 0, 0}));
    // Next is relative to the record holding it, not to the chain's head: u2 starts 11 bytes after
    // u1. The torn update is linked all the same, so a chain can lead to a record without a
    // signature.
    EXPECT_EQ(Slice(img, u1, 11), (Bytes{0x4E, 0x56, 0x41, 0x52, 11, 0, 11, 0, 0, 0x88, 2}));
    EXPECT_EQ(Slice(img, u2, 11), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 11, 0, 0xFF, 0xFF, 0xFF, 0x88, 3}));
    EXPECT_EQ(Slice(img, u3 + 4, 5), (Bytes{11, 0, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Slice(img, u2 + 6, 3), (Bytes{0xFF, 0xFF, 0xFF}));

    // A torn header: only the size is programmed; the area grows by it.
    const size_t t = b.AppendTorn(40);
    EXPECT_EQ(Slice(img, t, 10), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 40, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(b.End(), t + 40);
    b.Delete(head);
    // Deleting clears just the 0x80 VALID bit, 0x83 to 0x03.
    EXPECT_EQ(img[head + 9], 0x03);
}

TEST(ImageBuilder, FullTableMeansFullGuid)
{
    StoreImageBuilder b(0x10000);
    // The GUID index is a single byte, so 256 distinct entries, 0 to 255, use up every value it
    // can hold.
    for (uint32_t i = 0; i < 256; ++i) {
        EFI_GUID g = kVendorC;
        g.Data1 = i;
        b.AddGuid(g);
    }
    const size_t at = b.AddVariable(Var(u"N", kVendorA, {1}));
    EXPECT_EQ(b.GuidCount(), 256u);
    // kVendorA is not in the full table, so the record carries the whole GUID and sets flag 0x04.
    EXPECT_EQ(b.Image()[at + 9] & 0x04, 0x04);
    EFI_GUID known = kVendorC;
    known.Data1 = 255;
    // A full table still serves GUIDs it already holds: this one is found at index 255 and the
    // record keeps the short form.
    const size_t k = b.AddVariable(Var(u"K", known, {1}));
    EXPECT_EQ(b.Image()[k + 9] & 0x04, 0);
    EXPECT_EQ(b.Image()[k + 10], 255);
}

TEST(ImageBuilder, FlashStoreHeader)
{
    const size_t size = 0x10000;
    StoreImageBuilder plain = StoreImageBuilder::MainStore(size);
    const Bytes& h = plain.Image();
    EXPECT_EQ(plain.HeaderSize(), 0x48u + 24);
    EXPECT_EQ(Slice(h, 0, 16), Bytes(16, 0)) << "zero vector";
    EXPECT_EQ(Slice(h, 0x10, 16), (Bytes{0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61,
                                         0x85, 0xC3, 0x2D, 0xD3}));
    EXPECT_EQ(Slice(h, 0x20, 8), (Bytes{0x00, 0x00, 0x01, 0, 0, 0, 0, 0}));        // FvLength
    EXPECT_EQ(Slice(h, 0x28, 4), (Bytes{'_', 'F', 'V', 'H'}));
    EXPECT_EQ(Word(h, 0x30), 0x48);
    EXPECT_EQ(Word(h, 0x34), 0);
    EXPECT_EQ(h[0x37], 2);
    // One run of 0x10 blocks of 0x1000 bytes covers the 0x10000 store, and an all-zero pair ends
    // the map.
    EXPECT_EQ(Slice(h, 0x38, 16), (Bytes{0x10, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})); // block map
    uint16_t sum = 0;
    for (size_t i = 0; i < 0x48; i += 2)
        sum = static_cast<uint16_t>(sum + Word(h, i));
    EXPECT_EQ(sum, 0) << "header checksum";
    // File header at 0x48: name, checksums, raw type, size 0x10000 - 0x48, State "data valid" inverted.
    EXPECT_EQ(Slice(h, 0x48, 16), (Bytes{0xA3, 0xB9, 0xF5, 0xCE, 0x6D, 0x47, 0x7F, 0x49, 0x9F, 0xDC, 0xE9, 0x81,
                                         0x43, 0xE0, 0x42, 0x2C}));
    EXPECT_EQ(h[0x48 + 17], 0xAA);
    EXPECT_EQ(h[0x48 + 18], 0x01);
    // The size is a 24-bit field, 0x00FFB8, and the fourth byte is State: 0x07 inverted is 0xF8.
    EXPECT_EQ(Slice(h, 0x48 + 20, 4), (Bytes{0xB8, 0xFF, 0x00, 0xF8}));
    uint8_t fileSum = 0;
    // Bytes 17 and 23, the file data checksum and State, are left out because the firmware volume
    // format computes the header checksum as if both were zero.
    for (size_t i = 0; i < 24; ++i)
        if (i != 17 && i != 23)
            fileSum = static_cast<uint8_t>(fileSum + h[0x48 + i]);
    EXPECT_EQ(fileSum, 0) << "file header checksum";
    EXPECT_EQ(h[0x60], 0xFF) << "records start erased";

    host::FlashStoreHeader ext;
    ext.ExtHeaderOffset = 0x48;
    ext.ExtHeaderSize = 0x14;
    StoreImageBuilder withExt = StoreImageBuilder::MainStore(size, ext);
    // The extended header ends at 0x5C, and the file header must start on an 8-byte boundary, so
    // it moves to 0x60. The records then start 24 bytes later, at 0x78, and the file size shrinks
    // to 0x10000 - 0x60 = 0xFFA0.
    EXPECT_EQ(ext.FileOffset(), 0x60u) << "0x48 + 0x14 rounded up to 8";
    EXPECT_EQ(withExt.HeaderSize(), 0x78u);
    EXPECT_EQ(Word(withExt.Image(), 0x34), 0x48);
    EXPECT_EQ(Slice(withExt.Image(), 0x58, 4), (Bytes{0x14, 0, 0, 0}));
    EXPECT_EQ(Slice(withExt.Image(), 0x60, 4), (Bytes{0xA3, 0xB9, 0xF5, 0xCE}));
    EXPECT_EQ(Slice(withExt.Image(), 0x60 + 20, 3), (Bytes{0xA0, 0xFF, 0x00}));
}

TEST(ImageBuilder, TextHelpers)
{
    // Braces and upper-case digits are accepted on input, while FormatGuid writes lower case
    // without braces. The rejected spellings below include a short last group, a wrong separator,
    // a non-hex digit and an opening brace with no closing one.
    const auto g = host::ParseGuid("{4599D26F-1A11-49B8-B91F-858745CFF824}");
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(SameGuid(*g, host::kNvramDefaultsGuid));
    EXPECT_EQ(host::FormatGuid(*g), "4599d26f-1a11-49b8-b91f-858745cff824");
    for (const char* bad : {"", "4599d26f-1a11-49b8-b91f-858745cff82", "4599d26f-1a11-49b8-b91f_858745cff824",
                            "4599d26f-1a11-49b8-b91f-858745cff82g", "{4599d26f-1a11-49b8-b91f-858745cff824"})
        EXPECT_FALSE(host::ParseGuid(bad).has_value()) << bad;

    EXPECT_EQ(host::Utf8ToUcs2("Boot\xC3\xA9\xE2\x82\xAC"), std::u16string(u"Boot\u00e9\u20ac"));
    EXPECT_EQ(host::Ucs2ToUtf8(u"Boot\u00e9\u20ac"), "Boot\xC3\xA9\xE2\x82\xAC");
    // In order: a character beyond U+FFFF, which one UCS-2 unit cannot hold, a cut-off sequence,
    // an overlong encoding, an encoded surrogate and a lone continuation byte. Each must fail as a
    // whole and give no partial text.
    for (const char* bad : {"\xF0\x9F\x98\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\x80"})
        EXPECT_FALSE(host::Utf8ToUcs2(bad).has_value());
}

} // namespace
} // namespace storetest
