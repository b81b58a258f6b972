// varsim sleep: boots the board, enters a sleep state or presses the power
// button, and shows what SleepPrepSmm did to the hardware: every bus access,
// decoded, and the devices' state afterwards.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "host/board/SleepBoard.h"
#include "sleepprep/SleepPrepModule.h"
#include "tools/varsim/BoardCommands.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/SleepTrace.h"

namespace varsim {

namespace {

struct SetupChange {
    std::size_t Offset;
    std::uint8_t Before;
    std::uint8_t After;
};

struct SleepRun {
    unsigned Handlers = 0;             // handlers the dispatcher ran
    std::vector<SetupChange> Changes;  // --setup bytes, before and after
    std::vector<host::IoAccess> Trace; // every bus access of the handlers
    std::vector<SleepStep> Steps;      // the trace decoded
    // Power button: still down when the driver last read its pad, i.e. at
    // its last poll, after which the handler stopped waiting and went on.
    bool ButtonHeld = false;
};

std::uint64_t Number(const std::string& text, const std::string& what)
{
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size()) {
        throw UsageFailure(text, "expected a number for " + what);
    }
    return value;
}

std::vector<SetupChange> ApplySetup(const std::vector<std::string>& items)
{
    std::vector<SetupChange> changes;
    for (const std::string& item : items) {
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            throw UsageFailure(item, "expected OFFSET=VALUE");
        }
        std::uint64_t offset = Number(item.substr(0, eq), "the offset");
        std::uint64_t value = Number(item.substr(eq + 1), "the value");
        if (offset >= SETUP_IMAGE_SIZE || value > 0xFF) {
            throw UsageFailure(item, "the offset must lie below " + std::to_string(SETUP_IMAGE_SIZE) +
                                         " and the value fit a byte");
        }
        changes.push_back({offset, gSleepPrep->SetupImage[offset], std::uint8_t(value)});
        gSleepPrep->SetupImage[offset] = std::uint8_t(value);
    }
    return changes;
}

// The digit count is a minimum: Hex(0x1F, 4) gives "0x001F", and a wider value is printed in full
// rather than cut.
std::string Hex(std::uint64_t value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

json AccessJson(const host::IoAccess& a)
{
    return {{"kind", a.Kind == host::IoKind::Read ? "read" : "write"},
            {"space", a.Space == host::IoSpace::Port ? "port" : "memory"},
            {"width", a.Width},
            {"address", a.Address},
            {"value", a.Value}};
}

// The Super I/O registers the sleep logic programs.
constexpr std::pair<std::uint8_t, std::uint8_t> kSioRegisters[] = {
    {0x07, 0x30}, {0x07, 0xF4}, {0x07, 0xF5}, {0x07, 0xF8}, {0x09, 0x2C}, {0x0A, 0xE0},
    {0x0A, 0xE4}, {0x0A, 0xE6}, {0x0A, 0xE7}, {0x12, 0xE4},
};

json DevicesJson(host::SleepBoard& sleep)
{
    json sio = json::array();
    for (auto [ldn, reg] : kSioRegisters) {
        sio.push_back({{"ldn", ldn}, {"register", reg}, {"value", sleep.Sio().Register(ldn, reg)}});
    }
    json pci = json::array();
    for (const auto& [at, function] : sleep.Pci().Functions()) {
        // An offset of 0 means the function has no power management capability, and it is skipped.
        // Otherwise the status register lies 4 bytes in, and bit 7 of byte 3 says whether the
        // function can signal PME from D3cold. With the capability at 0x50 these are read at 0x54
        // and 0x53.
        std::uint32_t c = PmCapabilityOffset(*function);
        if (c != 0) {
            pci.push_back({{"location", at.Text()}, {"pm_capability", c}, {"pmcsr", function->Word(c + 4)},
                           {"pme_from_d3cold", (function->Byte(c + 3) & 0x80) != 0}});
        }
    }
    host::GpioCommunity& gpio = sleep.Gpio();
    const EFI_TIME& alarm = sleep.Clock().Alarm();
    char alarmText[32];
    // The stored alarm time is reported even when the alarm is off; "alarm_enabled" tells whether
    // it counts.
    std::snprintf(alarmText, sizeof(alarmText), "%04u-%02u-%02u %02u:%02u:%02u", alarm.Year, alarm.Month, alarm.Day,
                  alarm.Hour, alarm.Minute, alarm.Second);
    host::KeyboardController& kbc = sleep.Kbc();
    const auto& keys = sleep.Sio().WakeKeyTable();
    return {
        {"super_io", sio},
        {"wake_keys", json(std::vector<std::uint8_t>(keys.begin(), keys.end()))},
        {"acpi",
         {{"pm1_status", sleep.AcpiPm().Pm1Status()}, {"pm1_enable", sleep.AcpiPm().Pm1Enable()},
          {"gpe0_status", sleep.AcpiPm().GpeStatus(0)}, {"gpe0_enable", sleep.AcpiPm().GpeEnable(0)},
          {"gpe3_status", sleep.AcpiPm().GpeStatus(3)}, {"gpe3_enable", sleep.AcpiPm().GpeEnable(3)}}},
        {"chipset_pm", {sleep.ChipsetPm().Register(0), sleep.ChipsetPm().Register(1)}},
        {"pci", pci},
        {"power_button_pad",
         {{"dw0", gpio.Register(0x6C, 0x730)}, {"dw1", gpio.Register(0x6C, 0x734)}, {"dw2", gpio.Register(0x6C, 0x738)},
          {"host_own", gpio.Register(0x6C, 0x150)}, {"cfg_lock", gpio.Register(0x6C, 0x110)},
          {"tx_lock", gpio.Register(0x6C, 0x114)}}},
        {"rtc", {{"alarm_enabled", sleep.Clock().AlarmEnabled()}, {"alarm", alarmText}}},
        {"keyboard",
         {{"leds", kbc.KeyboardLeds()}, {"command_byte", kbc.CommandByte()}, {"aux_enabled", kbc.AuxEnabled()},
          {"mouse_reporting", kbc.MouseReporting()}}},
    };
}

// A shorter view than DevicesJson: the power button pad, the keyboard, the wake keys and the GPE
// status registers appear only in the JSON. Both read the devices separately, so a new register
// has to be added to each.
void DevicesText(std::ostream& o, host::SleepBoard& sleep)
{
    o << "afterwards:\n";
    o << "  PM1_STS " << Hex(sleep.AcpiPm().Pm1Status(), 4) << "  PM1_EN " << Hex(sleep.AcpiPm().Pm1Enable(), 4)
      << "  GPE0_EN " << Hex(sleep.AcpiPm().GpeEnable(0), 8) << "  GPE3_EN " << Hex(sleep.AcpiPm().GpeEnable(3), 8) << "\n";
    o << "  CHIPSET_PM0 " << Hex(sleep.ChipsetPm().Register(0), 8) << "  CHIPSET_PM1 "
      << Hex(sleep.ChipsetPm().Register(1), 8) << "\n";
    o << "  SIO";
    for (auto [ldn, reg] : kSioRegisters) {
        o << " " << Hex(ldn, 2) << ":" << Hex(reg, 2) << "=" << Hex(sleep.Sio().Register(ldn, reg), 2);
    }
    o << "\n";
    for (const auto& [at, function] : sleep.Pci().Functions()) {
        if (std::uint32_t c = PmCapabilityOffset(*function)) {
            std::uint16_t pmcsr = function->Word(c + 4);
            // Bit 8 of PMCSR (0x100) is PME enable. The D3cold note is printed only when the
            // capability lacks that support.
            o << "  PCI " << at.Text() << " PMCSR " << Hex(pmcsr, 4) << " (PME_EN " << ((pmcsr & 0x100) ? "on" : "off")
              << ((function->Byte(c + 3) & 0x80) ? "" : ", no PME from D3cold") << ")\n";
        }
    }
    const EFI_TIME& alarm = sleep.Clock().Alarm();
    if (sleep.Clock().AlarmEnabled()) {
        char text[64];
        std::snprintf(text, sizeof(text), "  RTC alarm %04u-%02u-%02u %02u:%02u:%02u\n", alarm.Year, alarm.Month,
                      alarm.Day, alarm.Hour, alarm.Minute, alarm.Second);
        o << text;
    } else {
        o << "  RTC alarm off\n";
    }
}

// The store, not the board file, holds the setup the driver read: a flash
// made with other shipped setup (or changed since) keeps its own. Says so
// for the first byte that differs from what the board file ships.
void WarnSetupNotShipped(const GlobalOptions& global, Output& out)
{
    if (!global.BoardPath || gSleepPrep == nullptr) {
        return;
    }
    const host::BoardDescription board = BoardDescriptionOption(global);
    const struct {
        const char* Name;
        bool Valid;
        const std::uint8_t* Read;
        std::vector<std::uint8_t> Shipped;
    } images[] = {{"Setup", bool(gSleepPrep->SetupValid), gSleepPrep->SetupImage, board.SetupData()},
                  {"SetupLedData", bool(gSleepPrep->LedSetupValid), gSleepPrep->LedSetupImage, board.SetupLedDataBytes()}};
    for (const auto& image : images) {
        for (std::size_t i = 0; image.Valid && i < image.Shipped.size(); ++i) {
            if (image.Read[i] != image.Shipped[i]) {
                out.Warning(std::string(image.Name) + "[" + std::to_string(i) + "] is " + std::to_string(image.Read[i]) +
                            " in the store, " + std::to_string(image.Shipped[i]) + " as " + *global.BoardPath +
                            " ships it: the store's value counts (a factory-fresh board, varsim init or --format, "
                            "takes the board file's)");
                return;
            }
        }
    }
}

// Applies the setup bytes to the driver's copy of "Setup", runs the
// transition and decodes its accesses. Throws CommandFailure for a setup
// byte that does not parse or lies outside "Setup", or when the sleep
// driver did not start.
SleepRun EnterTransition(host::Board& board, const SleepOptions& options)
{
    const EFI_STATUS started = board.SleepDriverStatus();
    if (EFI_ERROR(started) || (board.Images() == nullptr && gSleepPrep == nullptr)) {
        throw CommandFailure{EFI_ERROR(started) ? started : EFI_NOT_STARTED, "SleepPrepSmm", "the driver did not start"};
    }
    // The driver's copy of "Setup" lies inside a loaded image, out of reach.
    if (board.Images() != nullptr && !options.Setup.empty()) {
        throw CommandFailure{EFI_UNSUPPORTED, "--setup",
                             "changes the copy of \"Setup\" of the driver linked into varsim; without --drivers it works"};
    }
    SleepRun run;
    run.Changes = ApplySetup(options.Setup);
    host::SleepBoard& sleep = board.Sleep();
    host::IoTrace& trace = board.Platform().Bus().Trace();
    trace.Clear();
    const std::string& t = options.Transition;
    if (t == "power-button") {
        if (options.HoldForever) {
            sleep.Button().HoldForever();
        } else {
            sleep.Button().Press(std::uint64_t(options.HoldMs * ACPI_PM_TIMER_HZ / 1000.0));
        }
        run.Handlers = sleep.Dispatch().PressPowerButton();
        run.ButtonHeld = sleep.Button().LastRead() == false;
    } else {
        EFI_SLEEP_TYPE type = t == "s3" ? SxS3 : t == "s4" ? SxS4 : SxS5;
        run.Handlers = sleep.Dispatch().EnterSleepState(type);
    }
    run.Trace = trace.Entries();
    run.Steps = DecodeSleepTrace(run.Trace, sleep.Pci());
    return run;
}

} // namespace

EFI_STATUS SleepOnBoard(host::Board& board, const GlobalOptions&, const SleepOptions& options, Output& out)
{
    if (gSleepPrep != nullptr && !gSleepPrep->SetupValid && !options.Setup.empty()) {
        out.Warning("\"Setup\" could not be read at load: the handlers ignore it, --setup changes nothing");
    }
    SleepRun run = EnterTransition(board, options);
    const std::string& t = options.Transition;
    host::SleepBoard& sleep = board.Sleep();
    if (run.Handlers == 0) {
        throw CommandFailure{EFI_NOT_FOUND, t, "no handler is registered for it"};
    }

    json changeJson = json::array();
    for (const auto& c : run.Changes) {
        changeJson.push_back({{"offset", c.Offset}, {"before", c.Before}, {"after", c.After}});
    }
    out.Emit("transition", t, [&](std::ostream& o) {
        o << t << ": " << run.Handlers << " handler" << (run.Handlers == 1 ? "" : "s") << ", " << run.Trace.size()
          << " bus accesses\n";
        for (const auto& c : run.Changes) {
            o << "  Setup[" << c.Offset << "]: " << unsigned(c.Before) << " -> " << unsigned(c.After)
              << " (this run only)\n";
        }
    });
    out.Emit("setup_changes", changeJson, [](std::ostream&) {});

    json stepJson = json::array();
    for (const auto& step : run.Steps) {
        stepJson.push_back({{"text", step.Text}, {"first", step.First}, {"count", step.Count}});
    }
    out.Emit("steps", stepJson, [&](std::ostream& o) {
        for (const auto& step : run.Steps) {
            o << "  " << step.Text << "\n";
            if (options.Raw) {
                for (std::size_t k = step.First; k < step.First + step.Count; ++k) {
                    o << "      " << run.Trace[k].Text() << "\n";
                }
            }
        }
    });
    if (t == "power-button") {
        out.Emit("button_held", run.ButtonHeld, [&](std::ostream& o) {
            if (run.ButtonHeld) {
                o << "  " << kButtonHeldText << "\n";
            }
        });
    }
    json traceJson = json::array();
    for (const auto& a : run.Trace) {
        traceJson.push_back(AccessJson(a));
    }
    out.Emit("trace", traceJson, [](std::ostream&) {});
    out.Emit("devices", DevicesJson(sleep), [&](std::ostream& o) { DevicesText(o, sleep); });
    return EFI_SUCCESS;
}

namespace {

CommandRun DeclareSleep(CLI::App& command)
{
    auto options = std::make_shared<SleepOptions>();
    command.add_option("transition", options->Transition, "s3, s4, s5 or power-button")
        ->required()
        ->check(CLI::IsMember({"s3", "s4", "s5", "power-button"}));
    command.add_option("--hold", options->HoldMs, "power-button: held down this many milliseconds")
        ->check(CLI::NonNegativeNumber);
    command.add_flag("--hold-forever", options->HoldForever, "power-button: never released");
    command.add_option("--setup", options->Setup,
                       "OFFSET=VALUE: a byte of \"Setup\" for this run (e.g. 3298=1 StandbyPowerMode, "
                       "3299 WakeOnPciePme, 3300 WakeOnRtcAlarm, 3305 KeyboardWakeKey, 3306 WakeOnPs2Mouse)");
    command.add_flag("--raw", options->Raw, "Show each step's bus accesses too");
    return [options](const GlobalOptions& global, Output& out) {
        RequireFlash(global);
        // A sleep transition is the OS's request: the board boots to the OS whatever --phase says.
        return OnBootedBoard(global, out, true, [&](host::Board& board) {
            WarnSetupNotShipped(global, out);
            return SleepOnBoard(board, global, *options, out);
        });
    };
}

} // namespace

const Command kSleepCommand{
    "sleep", "Enter S3, S4 or S5, or press the power button, and show what the sleep driver does (--flash)",
    DeclareSleep};

} // namespace varsim
