// The reference board with its drivers loaded from VarStoreSmm.efi and
// SleepPrepSmm.efi against the same board with the drivers linked in: one
// session of writes, reads, a reboot and a sleep entry, and everything the
// outside world sees of it (statuses, data, the flash file, the bus trace)
// must be the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "host/board/Board.h"
#include "platform/Guids.h"
#include "platform/VariableAttributes.h"

namespace {

constexpr EFI_GUID kVendor = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr uint32_t kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct Session {
    std::string Transcript;
    std::vector<uint8_t> Flash;
    std::string SleepTrace;
};

void Note(std::ostringstream& log, const char* what, EFI_STATUS status) { log << what << " " << std::hex << status << "\n"; }

void Read(std::ostringstream& log, host::Board& board, std::u16string_view name, const EFI_GUID& guid)
{
    host::SmiVariableReply r = board.Client().GetVariable(name, guid, 0x10000);
    log << "get " << std::hex << r.Status << " " << r.Attributes << " " << r.DataSize;
    for (uint8_t b : r.Data) {
        log << " " << unsigned(b);
    }
    log << "\n";
}

Session RunSession(const std::filesystem::path& flash, std::optional<std::filesystem::path> images)
{
    std::filesystem::remove(flash);
    host::BoardOptions options;
    options.DriverImages = images;
    Session session;
    std::ostringstream log;
    {
        host::Board board(flash, {}, false, options);
        EXPECT_EQ(board.Images() != nullptr, images.has_value());
        Note(log, "boot", board.BootToOs());
        const std::vector<uint8_t> small(16, 0x11);
        const std::vector<uint8_t> large(3000, 0x22);
        Note(log, "set small", board.Client().SetVariable(u"Small", kVendor, kNvBsRt, small));
        Note(log, "set large", board.Client().SetVariable(u"Large", kVendor, kNvBsRt, large));
        Note(log, "rewrite small", board.Client().SetVariable(u"Small", kVendor, kNvBsRt, large));
        Note(log, "delete large", board.Client().SetVariable(u"Large", kVendor, kNvBsRt, {}));
        Note(log, "set volatile", board.Client().SetVariable(u"Gone", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, small));
        Read(log, board, u"Small", kVendor);
        Read(log, board, u"Large", kVendor);
        Read(log, board, u"Timeout", EFI_GLOBAL_VARIABLE);
        host::SmiQueryReply q = board.Client().QueryVariableInfo(kNvBsRt);
        log << "query " << q.Status << " " << q.MaximumVariableStorageSize << " " << q.RemainingVariableStorageSize
            << " " << q.MaximumVariableSize << "\n";
        board.PowerOff();
    }
    {
        host::Board board(flash, {}, false, options);
        Note(log, "reboot", board.BootToOs());
        Read(log, board, u"Small", kVendor);
        Note(log, "sleep driver", board.SleepDriverStatus());
        board.Platform().Bus().Trace().Clear();
        log << "s5 handlers " << board.Sleep().Dispatch().EnterSleepState(SxS5) << "\n";
        session.SleepTrace = board.Platform().Bus().Trace().Text();
        board.PowerOff();
    }
    std::ifstream in(flash, std::ios::binary);
    session.Flash.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    session.Transcript = log.str();
    return session;
}

TEST(ImageBoard, LoadedImagesBehaveAsTheLinkedDrivers)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("image-board-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const Session linked = RunSession(dir / "linked.bin", std::nullopt);
    const Session loaded = RunSession(dir / "loaded.bin", std::filesystem::path(VARSTORE_IMAGE_DIR));
    std::filesystem::remove_all(dir);

    EXPECT_EQ(loaded.Transcript, linked.Transcript);
    EXPECT_NE(linked.Transcript.find("get 0 7 bb8"), std::string::npos) << linked.Transcript; // Small after its rewrite
    EXPECT_FALSE(linked.SleepTrace.empty());
    EXPECT_EQ(loaded.SleepTrace, linked.SleepTrace);
    ASSERT_EQ(loaded.Flash.size(), linked.Flash.size());
    EXPECT_TRUE(loaded.Flash == linked.Flash) << "the flash files differ";
}

} // namespace
