// The board file: the reference board written out reads back as itself,
// sections left out are the reference board's, and every mistake is refused
// with the place it sits at.
#include <gtest/gtest.h>

#include "host/board/BoardDescriptionJson.h"

namespace {

TEST(BoardFile, TheReferenceBoardWrittenOutReadsBackAsItself)
{
    // The trip runs description to JSON, to text, to description, and back to JSON. Comparing the
    // two JSON values covers each field that gets written, and since ordered_json keeps its keys
    // in sequence, their order has to match as well.
    const nlohmann::ordered_json written = host::BoardDescriptionJson(host::ReferenceBoardDescription());
    const host::BoardDescription read = host::ParseBoardDescription(written.dump());
    EXPECT_EQ(host::BoardDescriptionJson(read), written);
    EXPECT_EQ(read.SetupData(), host::ReferenceBoardDescription().SetupData());
    // A few of the values as the file spells them.
    EXPECT_EQ(written["super_io"][4], (nlohmann::ordered_json{{"ldn", "0x09"}, {"register", "0x2C"}, {"value", "0x60"}}));
    // The round trip alone would also pass if writer and reader agreed on a wrong spelling, so
    // literal values pin the format: registers are hex strings padded to their width, while setup
    // offsets are plain decimal numbers.
    EXPECT_EQ(written["acpi"]["gpe_status"][3], "0x00002A00");
    EXPECT_EQ(written["gpio"][0], (nlohmann::ordered_json{{"port", "0x6C"}, {"offset", "0x730"}, {"value", "0x40000500"}}));
    EXPECT_EQ(written["setup"]["setup_led_data"][0], (nlohmann::ordered_json{{"offset", 5}, {"value", 1}}));
    EXPECT_EQ(written["rtc"]["time"], "2026-12-23 20:00:00");
}

TEST(BoardFile, ASectionGivenReplacesTheReferenceOneAndTheRestStays)
{
    const host::BoardDescription board = host::ParseBoardDescription(R"({
        // comments are allowed
        "keyboard": {"controller": "stuck-busy"},
        "setup": {"setup": [{"offset": 3299, "value": 0}]}
    })");
    const host::BoardDescription& reference = host::ReferenceBoardDescription();
    EXPECT_EQ(board.Keyboard.Mode, host::KeyboardController::Mode::StuckBusy);
    EXPECT_TRUE(board.Keyboard.MouseAnswers);
    // A given list replaces the reference list whole and is not merged by offset, so the one entry
    // for 3299 is all that remains.
    EXPECT_EQ(board.Setup.size(), 1u) << "the reference board's other setup bytes are gone";
    // Replacement works on the whole "setup" section: setup_led_data is not named in the text, yet
    // it ends up empty although the reference board has entries there.
    EXPECT_TRUE(board.SetupLedData.empty());
    EXPECT_EQ(board.PciTopology, reference.PciTopology);
    EXPECT_EQ(board.SuperIo.size(), reference.SuperIo.size());
    EXPECT_EQ(board.Pm1Enable, 0x0100);
}

TEST(BoardFile, MistakesAreRefusedWithTheirPlace)
{
    // Message needs to be only a part of the error text. Several rows sit just past a limit:
    // offset 3392 is one above 0xD3F (3391), 17 pending bytes are one above 16, and 0x731 is not a
    // multiple of 4. PCI entries given as strings are reported by line, counted from 1, and those
    // given as objects by index, counted from 0.
    const struct {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"[1]", "the board file: expected an object"},
        {"{\"keybaord\": {}}", "keybaord: unknown key"},
        {"{\"keyboard\": {\"mouse\": \"deaf\"}}", "keyboard.mouse: expected one of \"answers\", \"silent\", got \"deaf\""},
        {"{\"super_io\": [{\"ldn\": 7, \"register\": \"0x130\", \"value\": 0}]}", "super_io[0].register: 0x130 is larger than 0xFF"},
        {"{\"super_io\": [{\"ldn\": 7, \"value\": 0}]}", "super_io[0]: needs \"register\""},
        {"{\"acpi\": {\"gpe_enable\": [0, 0]}}", "acpi.gpe_enable: expected a list of 4 registers"},
        {"{\"gpio\": [{\"port\": \"0x6C\", \"offset\": \"0x731\", \"value\": 0}]}", "gpio[0].offset: private registers are 32-bit"},
        {"{\"pm_timer\": \"slow\"}", "pm_timer: expected one of \"running\", \"frozen\""},
        {"{\"rtc\": {\"time\": \"2026-02-30 25:00:00\"}}", "rtc.time: expected a date and time"},
        {"{\"setup\": {\"setup\": [{\"offset\": 3392, \"value\": 1}]}}", "setup.setup[0].offset: 3392 is larger than 0xD3F"},
        {"{\"setup\": {\"setup_led_data\": [{\"offset\": 5, \"value\": \"x1\"}]}}", "\"x1\" is not a number"},
        {"{\"keyboard\": {\"pending\": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]}}", "at most 16 bytes"},
        {"{\"pci\": [\"00:14.0 device pm=70\", \"00:15.0 socket\"]}", "pci: PCI topology line 2: expected kind bridge or device"},
        {"{\"pci\": [{\"function\": \"00:14.0\", \"kind\": \"device\", \"pm\": 112}]}", "pci[0].pm: expected true/false or a string"},
        {"{\"pci\": [{\"function\": \"00:14.0\", \"kind\": \"device\", \"pm\": \"70 multi\"}]}",
         "pci[0].pm: \"70 multi\" is not one word"},
        {"{\"sideband\": ", "not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            host::ParseBoardDescription(c.Text);
            // Reached only when parsing returns without throwing; the failure is non-fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const host::BoardFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
        }
    }
}

} // namespace
