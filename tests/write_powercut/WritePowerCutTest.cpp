// Power cut at every flash operation of a variable write, and inside them.
//
// Each scenario starts from the same flash: a store holding a handful of
// variables (one with an update chain, one with a UCS-2 name, two sharing a
// name under different GUIDs). A dry run counts the write's flash operations;
// then the write is run again for every cut point: before each operation,
// after a few bytes of each program (with the next byte partly programmed),
// with a program that landed whole but lost power as it finished, and with
// erases cut half-way or left uneven. After every cut the board reboots from
// the flash as the cut left it and the store must show:
//   * the written variable with its old or its new value (a delete: the old
//     value or gone), every other variable as it was, nothing else;
//   * no driver fault on the part (no 0 programmed back to 1, no command
//     without write enable), neither in the cut run nor after it;
//   * a store that keeps working: the next write succeeds, reads back, and
//     survives another reboot.
// The same scenarios run on a store with one flash copy. There a rebuild
// rewrites the only copy in place, and a cut in that rewrite may lose the
// variables not yet copied back; that case records where it loses them and
// checks only that the losses lie inside the rewrite and the store still
// loads and works.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/write_powercut/WriteRig.h"

namespace writecut {
namespace {

enum class WriteKind { Set, Append, Delete };

struct Scenario {
    const char* Label;
    WriteKind Kind;
    std::u16string Name;
    EFI_GUID Guid;
    size_t DataSize;
    bool FillFirst;      // fill the store so that the write needs a rebuild
    bool RebuiltBefore;  // and rebuild it once before, so that the backup copy is the current one
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.Label; }

const Scenario kScenarios[] = {
    {"Create", WriteKind::Set, u"Zeta", kVendorA, 200, false, false},
    {"CreateUnderNewGuid", WriteKind::Set, u"Eta", kVendorNew, 90, false, false},
    {"Update", WriteKind::Set, u"Beta", kVendorA, 300, false, false},
    {"Append", WriteKind::Append, u"Gamma", kVendorB, 64, false, false},
    {"Delete", WriteKind::Delete, u"Delta", kVendorA, 0, false, false},
    {"UpdateThatRebuilds", WriteKind::Set, u"Alpha", kVendorA, 3000, true, false},
    {"CreateThatRebuilds", WriteKind::Set, u"Theta", kVendorB, 2500, true, false},
    {"AppendThatRebuildsASecondTime", WriteKind::Append, u"Gamma", kVendorB, 2000, true, true},
};

// The variables every scenario starts with.
void WriteStartingVariables()
{
    ASSERT_EQ(Write(u"Alpha", kVendorA, kNvBsRt, Pattern(16, 0x11)), EFI_SUCCESS);
    ASSERT_EQ(Write(u"Alpha", kVendorB, kNvBsRt, Pattern(24, 0x22)), EFI_SUCCESS);
    ASSERT_EQ(Write(u"Beta", kVendorA, kNvBsRt, Pattern(300, 0x33)), EFI_SUCCESS);
    ASSERT_EQ(Write(u"Beta", kVendorA, kNvBsRt, Pattern(300, 0x34)), EFI_SUCCESS); // an update chain
    ASSERT_EQ(Write(u"Gamma", kVendorB, kNvBsRt, Pattern(40, 0x44)), EFI_SUCCESS);
    ASSERT_EQ(Write(u"Delta", kVendorA, kNvBsRt, Pattern(700, 0x55)), EFI_SUCCESS);
    ASSERT_EQ(Write(u"Epsilon\u0416", kVendorB, kNvBsRt, Pattern(1500, 0x66)), EFI_SUCCESS);
    ASSERT_EQ(Write(u"BootOnly", kVendorA, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                    Pattern(8, 0x77)),
              EFI_SUCCESS);
}

// Superseded updates of one variable fill the store until fewer than
// `leave` bytes are free, so that a larger write finds no room.
void FillStore(Board& board, uint64_t leave)
{
    constexpr size_t kChurn = 8000;
    uint8_t seed = 0;
    while (board.MainRoom() >= 10 + kChurn) {
        ASSERT_EQ(Write(u"Churn", kVendorB, kNvBsRt, Pattern(kChurn, ++seed)), EFI_SUCCESS);
    }
    uint64_t room = board.MainRoom();
    if (room > leave) {
        // A header record "Filler" under a GUID already in the table: 10 + 1 + 7 + data.
        ASSERT_EQ(Write(u"Filler", kVendorB, kNvBsRt, Pattern(room - 18 - leave / 2, 0x99)), EFI_SUCCESS);
    }
    ASSERT_LT(board.MainRoom(), leave);
}

// Where a cut struck: the operation, and how much of it landed.
struct CutPlace {
    std::string Operation; // "operation 7, program of 28 bytes at 0xffe80ae5"
    std::string Detail;    // "14 bytes done and the next byte partly"
    std::string Text() const { return Operation + ", " + Detail; }
};

CutPlace Describe(const host::PowerCut& cut, const std::optional<host::PowerLossPoint>& loss)
{
    const unsigned long long number = cut.AfterOperations + 1;
    char op[96];
    if (!loss) {
        std::snprintf(op, sizeof op, "operation %llu", number);
        return {op, "not reached"};
    }
    const bool erase = loss->Operation == host::PowerLossPoint::Kind::Erase;
    std::snprintf(op, sizeof op, erase ? "operation %llu, erase of %llu KiB at 0x%llx" :
                                         "operation %llu, program of %llu bytes at 0x%llx",
                  number, static_cast<unsigned long long>(erase ? loss->Size / 1024 : loss->Size),
                  static_cast<unsigned long long>(loss->Address));
    std::string detail;
    if (erase) {
        detail = cut.RandomErase           ? "cells left uneven"
                 : loss->BytesDone == 0 ? "before it"
                                        : std::to_string(loss->BytesDone) + " bytes erased";
    } else if (loss->BytesDone == 0) {
        detail = cut.PartialByte ? "the first byte partly" : "before it";
    } else if (loss->BytesDone >= loss->Size) {
        detail = "landed whole as power went";
    } else {
        detail = std::to_string(loss->BytesDone) + " bytes done" + (cut.PartialByte ? " and the next byte partly" : "");
    }
    return {op, detail};
}

struct Setup {
    Scenario S;
    bool TwoCopies;
};

void PrintTo(const Setup& p, std::ostream* os) { *os << p.S.Label << (p.TwoCopies ? "/TwoCopies" : "/OneCopy"); }

class WritePowerCut : public ::testing::TestWithParam<Setup> {
protected:
    const Scenario& S() { return GetParam().S; }
    bool TwoCopies() { return GetParam().TwoCopies; }
    // A one-copy rebuild rewrites the store in place and may lose variables.
    bool MayLose() { return !TwoCopies() && S().FillFirst; }

    Board board_{GetParam().TwoCopies};
    Bytes snapshot_;
    StoreContents before_;
    VariableKey key_;
    std::optional<VariableValue> old_;
    std::optional<VariableValue> new_;
    Bytes data_;

    void SetUp() override
    {
        ASSERT_FALSE(EFI_ERROR(board_.Boot())); // marks the factory-fresh copy current
        ASSERT_NO_FATAL_FAILURE(WriteStartingVariables());
        if (S().RebuiltBefore) {
            ASSERT_NO_FATAL_FAILURE(FillStore(board_, 1000));
            board_.Flash.ResetCounters();
            ASSERT_EQ(Write(u"Churn", kVendorB, kNvBsRt, Pattern(8000, 0xEE)), EFI_SUCCESS);
            ASSERT_GT(board_.Flash.Counters().EraseOps, 0u) << "the store was rebuilt";
        }
        if (S().FillFirst) {
            ASSERT_NO_FATAL_FAILURE(FillStore(board_, 1000));
        }
        // A reboot first, so that every run below starts from a store that
        // was loaded and marked, as on a board that has booted before.
        ASSERT_FALSE(EFI_ERROR(board_.Boot()));
        snapshot_ = board_.Nvram();
        ASSERT_FALSE(EFI_ERROR(board_.Boot()));
        if (S().RebuiltBefore && TwoCopies()) {
            ASSERT_EQ(board_.Session->Module().Flash.Interface.ActiveCopy, host::kBackupStore.Base);
        }
        std::vector<std::string> problems;
        before_ = ReadAllVariables(&problems);
        ASSERT_TRUE(problems.empty()) << problems.front();

        key_ = KeyOf(S().Name, S().Guid);
        data_ = Pattern(S().DataSize, 0xA7);
        if (auto it = before_.find(key_); it != before_.end()) {
            old_ = it->second;
        }
        switch (S().Kind) {
        case WriteKind::Set:
            new_ = VariableValue{kNvBsRt, data_};
            break;
        case WriteKind::Append:
            ASSERT_TRUE(old_.has_value());
            new_ = *old_;
            new_->Data.insert(new_->Data.end(), data_.begin(), data_.end());
            break;
        case WriteKind::Delete:
            ASSERT_TRUE(old_.has_value());
            break;
        }
    }

    EFI_STATUS DoWrite()
    {
        switch (S().Kind) {
        case WriteKind::Set:
            return Write(S().Name, S().Guid, kNvBsRt, data_);
        case WriteKind::Append:
            return Write(S().Name, S().Guid, kNvBsRt | EFI_VARIABLE_APPEND_WRITE, data_);
        case WriteKind::Delete:
            return Write(S().Name, S().Guid, 0, {});
        }
        return EFI_ABORTED;
    }

    // Compares what the store shows with what it held before the write: the
    // written variable must show one of the two allowed values (nullopt:
    // absent). Variables that are gone go to `lost`, every other difference
    // to `problems`.
    void Compare(const StoreContents& now, const std::optional<VariableValue>& allowed,
                 const std::optional<VariableValue>& alsoAllowed, std::vector<std::string>* problems,
                 std::vector<std::string>* lost)
    {
        for (const auto& [key, value] : before_) {
            if (key == key_) {
                continue;
            }
            auto it = now.find(key);
            if (it == now.end()) {
                lost->push_back(Label(key));
            } else if (it->second != value) {
                problems->push_back("\"" + Label(key) + "\" changed");
            }
        }
        for (const auto& [key, value] : now) {
            if (key != key_ && before_.count(key) == 0) {
                problems->push_back("unexpected variable \"" + Label(key) + "\"");
            }
        }
        auto it = now.find(key_);
        std::optional<VariableValue> shown;
        if (it != now.end()) {
            shown = it->second;
        }
        if (shown != allowed && shown != alsoAllowed) {
            if (!shown && MayLose()) {
                lost->push_back(Label(key_) + " (the written one)");
            } else {
                problems->push_back("\"" + Label(key_) + "\" holds neither its old nor its new value" +
                                    (shown ? " (" + std::to_string(shown->Data.size()) + " bytes)" : " (gone)"));
            }
        }
    }

    void CheckFaults(const char* when, std::vector<std::string>* problems)
    {
        const host::SpiFlashCounters& c = board_.Flash.Counters();
        if (c.RaisedBitBytes != 0) {
            problems->push_back(std::string(when) + ": " + std::to_string(c.RaisedBitBytes) +
                                " bytes programmed a 0 back to 1");
        }
        if (c.WriteProtectFaults != 0) {
            problems->push_back(std::string(when) + ": " + std::to_string(c.WriteProtectFaults) +
                                " commands without write enable");
        }
    }

    struct Outcome {
        std::optional<host::PowerLossPoint> Loss;
        std::vector<std::string> Problems;
        std::vector<std::string> Lost;
    };

    // One run with the cut, the reboot and the checks.
    Outcome RunCut(const host::PowerCut& cut)
    {
        Outcome out;
        board_.Session.reset();
        board_.RestoreNvram(snapshot_);
        board_.Flash.ResetCounters();
        if (EFI_ERROR(board_.Boot())) {
            out.Problems.push_back("the starting store does not load");
            return out;
        }
        board_.Flash.SchedulePowerCut(cut);
        DoWrite();
        board_.Flash.CancelPowerCut();
        out.Loss = board_.Flash.LossPoint();
        CheckFaults("during the cut write", &out.Problems);

        board_.Flash.ResetCounters();
        EFI_STATUS loaded = board_.Boot();
        if (EFI_ERROR(loaded)) {
            out.Problems.push_back("the store does not load: " + StatusText(loaded));
            return out;
        }
        if (loaded == RELOAD_STORE_RECREATED) {
            (MayLose() ? out.Lost : out.Problems).push_back("[the store was recreated empty]");
        }
        StoreContents now = ReadAllVariables(&out.Problems);
        Compare(now, old_, new_, &out.Problems, &out.Lost);
        CheckFaults("booting after the cut", &out.Problems);

        // The store keeps working: the next write of the same variable.
        Bytes next = Pattern(120, 0xC5);
        EFI_STATUS wrote = Write(S().Name, S().Guid, kNvBsRt, next);
        if (wrote != EFI_SUCCESS) {
            out.Problems.push_back("the next write fails: " + StatusText(wrote));
            return out;
        }
        StoreContents afterNext = ReadAllVariables(&out.Problems);
        EFI_STATUS rebooted = board_.Boot();
        if (EFI_ERROR(rebooted)) {
            out.Problems.push_back("the store does not load after the next write: " + StatusText(rebooted));
            return out;
        }
        StoreContents afterReboot = ReadAllVariables(&out.Problems);
        StoreContents expected = now;
        expected[key_] = VariableValue{kNvBsRt, next};
        if (afterNext != expected) {
            out.Problems.push_back("after the next write the store does not hold what it should");
        }
        if (afterReboot != expected) {
            out.Problems.push_back("after the next write and a reboot the store does not hold what it should");
        }
        CheckFaults("the next write", &out.Problems);
        return out;
    }
};

TEST_P(WritePowerCut, EveryCutKeepsTheOldOrTheNewValue)
{
    // The dry run: the write completes and shows; its operations are counted.
    board_.Flash.ResetCounters();
    ASSERT_EQ(DoWrite(), EFI_SUCCESS);
    const host::SpiFlashCounters dry = board_.Flash.Counters();
    const uint64_t operations = dry.Operations();
    ASSERT_GT(operations, 0u);
    // The scenario is what it says: only the filled store rebuilds (erases).
    ASSERT_EQ(dry.EraseOps > 0, S().FillFirst) << dry.EraseOps << " sector erases";
    {
        ASSERT_FALSE(EFI_ERROR(board_.Boot()));
        std::vector<std::string> problems;
        StoreContents now = ReadAllVariables(&problems);
        std::vector<std::string> lost;
        Compare(now, new_, new_, &problems, &lost);
        problems.insert(problems.end(), lost.begin(), lost.end());
        ASSERT_TRUE(problems.empty()) << "the uncut write: " << problems.front();
    }

    size_t tried = 0;
    size_t failed = 0;
    uint64_t firstErase = 0; // number of the first erase operation, 0 = none yet
    std::vector<std::string> report;
    struct Loss {
        uint64_t Number; // operation number
        CutPlace Place;
        std::string What;
    };
    std::vector<Loss> losses; // one-copy rebuild only
    auto run = [&](const host::PowerCut& cut) {
        Outcome out = RunCut(cut);
        ++tried;
        CutPlace place = Describe(cut, out.Loss);
        if (!out.Loss) {
            out.Problems.push_back("the cut was not reached");
        }
        if (!out.Lost.empty()) {
            std::string what;
            for (const std::string& l : out.Lost) {
                what += (what.empty() ? "" : ", ") + l;
            }
            if (!MayLose()) {
                out.Problems.push_back("lost " + what);
            } else {
                losses.push_back({cut.AfterOperations + 1, place, what});
                if (firstErase == 0 || cut.AfterOperations + 1 < firstErase) {
                    out.Problems.push_back("lost " + what + ", outside the in-place rewrite");
                }
            }
        }
        if (!out.Problems.empty()) {
            ++failed;
            for (const std::string& p : out.Problems) {
                report.push_back(place.Text() + ": " + p);
            }
        }
        return out.Loss;
    };

    for (uint64_t op = 0; op < operations; ++op) {
        // Before the operation: nothing of it lands. The loss point tells
        // what the operation is, which decides the cuts inside it.
        std::optional<host::PowerLossPoint> loss = run(host::PowerCut{op, 0, false, false, op + 1});
        if (!loss) {
            continue;
        }
        if (loss->Operation == host::PowerLossPoint::Kind::Erase) {
            if (firstErase == 0) {
                firstErase = op + 1;
            }
            run(host::PowerCut{op, loss->Size / 2, false, false, op + 1});
            run(host::PowerCut{op, 0, false, true, op * 977 + 5});
            continue;
        }
        // Inside: every byte of the short programs (signatures, links, state
        // bytes, flags, GUID entries), a few points of the long ones.
        std::set<uint64_t> inside = {0, 1, loss->Size / 2, loss->Size - 1};
        if (loss->Size <= 16) {
            for (uint64_t bytes = 0; bytes < loss->Size; ++bytes) {
                inside.insert(bytes);
            }
        }
        for (uint64_t bytes : inside) {
            if (bytes < loss->Size) {
                run(host::PowerCut{op, bytes, true, false, op * 131 + bytes});
            }
        }
        run(host::PowerCut{op, loss->Size, false, false, op + 3}); // landed whole, power gone as it finished
    }

    std::printf("[ power cut ] %s/%s: %zu cut points over %llu flash operations, %zu failed", S().Label,
                TwoCopies() ? "TwoCopies" : "OneCopy", tried, static_cast<unsigned long long>(operations), failed);
    if (MayLose()) {
        std::printf(", %zu lose variables (accepted: one copy, rewritten in place)", losses.size());
    }
    std::printf("\n");
    // Losses: the cuts of one operation that lose the same variables make one
    // entry, and a run of operations whose entries agree makes one line.
    struct Entry {
        uint64_t First, Last;
        std::string Operation, Details, What;
    };
    std::vector<Entry> entries;
    for (const Loss& loss : losses) {
        if (!entries.empty() && entries.back().Last == loss.Number && entries.back().What == loss.What) {
            entries.back().Details += "; " + loss.Place.Detail;
        } else {
            entries.push_back({loss.Number, loss.Number, loss.Place.Operation, loss.Place.Detail, loss.What});
        }
    }
    std::vector<Entry> lines;
    for (const Entry& e : entries) {
        if (!lines.empty() && lines.back().Last + 1 == e.First && lines.back().Details == e.Details &&
            lines.back().What == e.What) {
            lines.back().Last = e.Last;
        } else {
            lines.push_back(e);
        }
    }
    for (const Entry& line : lines) {
        std::string where = line.Operation;
        if (line.Last != line.First) {
            where += " and each operation up to " + std::to_string(line.Last);
        }
        std::printf("[ power cut ]   lost at %s (%s): %s\n", where.c_str(), line.Details.c_str(), line.What.c_str());
    }
    for (const std::string& line : report) {
        std::printf("[ power cut ]   FAILED %s\n", line.c_str());
    }
    EXPECT_EQ(failed, 0u) << report.size() << " problems, first: " << (report.empty() ? "" : report.front());
}

std::vector<Setup> AllSetups()
{
    std::vector<Setup> setups;
    for (bool two : {true, false}) {
        for (const Scenario& s : kScenarios) {
            setups.push_back({s, two});
        }
    }
    return setups;
}

INSTANTIATE_TEST_SUITE_P(Writes, WritePowerCut, ::testing::ValuesIn(AllSetups()), [](const auto& info) {
    return std::string(info.param.S.Label) + (info.param.TwoCopies ? "_TwoCopies" : "_OneCopy");
});

} // namespace
} // namespace writecut
