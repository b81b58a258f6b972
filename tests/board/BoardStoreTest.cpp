// The reference board's store as a whole machine sees it: the boot-time
// driver's image and its hand-over with the flush set, power cuts during that
// hand-over, and a full store written to by the operating system at runtime.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/board/Board.h"
#include "host/flash/FlashLayout.h"
#include "platform/Guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr UINT32 kNvBsRt = 0x07;
constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kVendor = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

struct Key {
    std::u16string Name;
    std::string Guid;
    auto operator<=>(const Key&) const = default;
};
struct Value {
    uint32_t Attributes;
    Bytes Data;
    bool operator==(const Value&) const = default;
};
using Contents = std::map<Key, Value>;

// Failures name the variables, not their bytes.
void PrintTo(const Contents& contents, std::ostream* os)
{
    *os << contents.size() << " variables:";
    for (const auto& [key, value] : contents) {
        *os << ' ';
        for (char16_t c : key.Name)
            *os << (c >= 0x20 && c < 0x7F ? char(c) : '?');
        *os << '(' << value.Data.size() << ')';
    }
}

std::u16string Numbered(const char16_t* prefix, int n)
{
    std::u16string name = prefix;
    for (char c : std::to_string(n))
        name += char16_t(c);
    return name;
}

std::string GuidBytes(const EFI_GUID& guid) { return std::string(reinterpret_cast<const char*>(&guid), sizeof(guid)); }

// Every variable the operating system can see, through the variable SMI.
Contents ReadAll(host::VariableSmiClient& client)
{
    Contents all;
    std::u16string name;
    EFI_GUID guid{};
    for (int guard = 0; guard < 1000; ++guard) {
        host::SmiNextNameReply next = client.GetNextVariableName(name, guid, 1024);
        if (next.Status != EFI_SUCCESS) {
            EXPECT_EQ(next.Status, EFI_NOT_FOUND);
            return all;
        }
        name = next.Name;
        guid = next.Guid;
        host::SmiVariableReply value = client.GetVariable(name, guid, 0x10000);
        EXPECT_EQ(value.Status, EFI_SUCCESS);
        all[{name, GuidBytes(guid)}] = {value.Attributes, value.Data};
    }
    ADD_FAILURE() << "the enumeration does not end";
    return all;
}

class BoardStoreTest : public ::testing::Test {
protected:
    std::filesystem::path File = std::filesystem::temp_directory_path() /
                                 ("board-store-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");

    void SetUp() override { std::filesystem::remove(File); }
    void TearDown() override { std::filesystem::remove(File); }

    // A board that has been used: its first boot (defaults written, which
    // leaves the backup copy current), boot options written by an OS loader
    // and a few variables of its own.
    Contents UsedBoard()
    {
        host::Board board(File);
        EXPECT_EQ(board.BootToOs(), EFI_SUCCESS);
        host::VariableSmiClient& os = board.Client();
        EXPECT_EQ(os.SetVariable(u"Boot0001", kGlobal, kNvBsRt, Bytes(40, 0x11)), EFI_SUCCESS);
        EXPECT_EQ(os.SetVariable(u"Boot0002", kGlobal, kNvBsRt, Bytes(40, 0x22)), EFI_SUCCESS);
        EXPECT_EQ(os.SetVariable(u"BootOrder", kGlobal, kNvBsRt, Bytes{1, 0, 2, 0}), EFI_SUCCESS);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(os.SetVariable(u"Own" + std::u16string(1, char16_t(u'A' + i)), kVendor, kNvBsRt,
                                     Bytes(16, uint8_t(i))),
                      EFI_SUCCESS);
        Contents seen = ReadAll(os);
        EXPECT_NE(board.Flash().Bytes(host::kBackupStore.Base + 0x48 + 23, 1)[0], 0xFF) << "the backup copy is in use";
        board.PowerOff();
        return seen;
    }
    Contents BootAndRead(bool flush)
    {
        host::Board board(File, {}, flush);
        EXPECT_EQ(board.BootToOs(), EFI_SUCCESS);
        Contents seen = ReadAll(board.Client());
        board.PowerOff();
        return seen;
    }
};

// The boot-time driver serves the copy the firmware takes as current; with
// the flush set, what it hands over is that copy, not a stale one.
TEST_F(BoardStoreTest, AFlushedHandOverKeepsEveryVariableOfAUsedBoard)
{
    const Contents before = UsedBoard();
    ASSERT_GT(before.size(), 11u);
    EXPECT_EQ(BootAndRead(true), before);
    EXPECT_EQ(BootAndRead(false), before) << "and so does the next boot";
}

// A cut at every flash operation of a start-up with the flush set, then a
// boot without it: every variable still holds its value.
TEST_F(BoardStoreTest, APowerCutAnywhereInAFlushedHandOverLosesNothing)
{
    const Contents before = UsedBoard();
    const std::filesystem::path saved = File.string() + ".used";
    std::filesystem::copy_file(File, saved, std::filesystem::copy_options::overwrite_existing);

    uint64_t operations = 0;
    {
        host::Board board(File, {}, true);
        board.Flash().ResetCounters();
        ASSERT_EQ(board.StartDriver(), EFI_SUCCESS);
        operations = board.Flash().Counters().Operations();
        board.PowerOff();
    }
    ASSERT_GT(operations, 0u) << "the flush writes the store";
    for (uint64_t cut = 0; cut < operations; ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(operations) + " operations");
        std::filesystem::copy_file(saved, File, std::filesystem::copy_options::overwrite_existing);
        {
            host::Board board(File, {}, true);
            board.Flash().ResetCounters();
            board.Flash().SchedulePowerCut({.AfterOperations = cut, .BytesDone = 1});
            board.StartDriver();
            ASSERT_TRUE(board.Flash().PowerLost());
            board.PowerOff();
        }
        EXPECT_EQ(BootAndRead(false), before);
    }
    std::filesystem::remove(saved);
}

// The operating system fills the store with ordinary variables. Then an
// ordinary write of any size answers EFI_OUT_OF_RESOURCES and nothing is
// lost; a write of a variable the firmware needs to work still succeeds.
TEST_F(BoardStoreTest, AFullStoreRefusesOrdinaryWritesAndKeepsEveryVariable)
{
    UsedBoard();
    host::Board board(File);
    ASSERT_EQ(board.BootToOs(), EFI_SUCCESS);
    host::VariableSmiClient& os = board.Client();
    int filled = 0;
    for (size_t size : {4000u, 400u, 40u, 1u}) {
        while (os.SetVariable(Numbered(u"Fill", filled), kVendor, kNvBsRt, Bytes(size, 0x5A)) == EFI_SUCCESS)
            ++filled;
    }
    ASSERT_GT(filled, 40);
    const Contents full = ReadAll(os);
    ASSERT_EQ(full.count({u"BootOrder", GuidBytes(kGlobal)}), 1u);

    EXPECT_EQ(os.SetVariable(u"Small", kVendor, kNvBsRt, Bytes(10, 1)), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(os.SetVariable(u"Mid", kVendor, kNvBsRt, Bytes(600, 2)), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(os.SetVariable(u"Boot0003", kGlobal, kNvBsRt, Bytes(40, 0x33)), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(ReadAll(os), full);

    EXPECT_EQ(os.SetVariable(u"ConOut", kGlobal, kNvBsRt, Bytes(600, 3)), EFI_SUCCESS) << "an essential variable";
    EXPECT_EQ(os.GetVariable(u"ConOut", kGlobal, 1024).Data, Bytes(600, 3));
    board.PowerOff();
}

} // namespace
