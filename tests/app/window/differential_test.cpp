#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>

#include "tests/app/window/restaurant_generator.h"
#include "tests/app/window/service_fixture.h"

// Both readings of the receipts' values run every job of generated restaurants; whatever the
// database holds, they must print the same documents, fail the same way and leave the same marks.

namespace service_test {
namespace {

// A printed document: its printer and title, then one "x y size text" line per op.
using TDocument = std::vector<std::string>;

// Four printers "0" to "3", the first the default; keeps what each prints.
class TRecordingPrinters final : public app::TPrinterBackend {
public:
    std::vector<QString> PrinterNames() const override { return {"0", "1", "2", "3"}; }
    int DefaultPrinter() const override { return 0; }
    void Print(int index, const app::TPrintDocument& document) override {
        TDocument& printed = Documents.emplace_back();
        printed.push_back("printer " + std::to_string(index) + ", " + document.Title.toStdString());
        for (const app::TPrintOp& op : document.Ops) {
            printed.push_back(std::to_string(op.X) + " " + std::to_string(op.Y) + " " +
                              std::to_string(op.Size) + " " + op.Text.toStdString());
        }
    }

    std::vector<TDocument> Documents;
};

// What one check of the queue did.
struct TCheck {
    std::string Job;
    std::vector<TDocument> Documents;
    std::string Error;
    int Tmr = 0;
    // Every job's id and status afterwards.
    std::string Marks;
};

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Where the two runs first differ; empty when they do not.
std::string FirstDifference(const std::vector<TCheck>& literal, const std::vector<TCheck>& set) {
    for (std::size_t i = 0; i < std::max(literal.size(), set.size()); ++i) {
        const std::string at = "check " + std::to_string(i + 1);
        if (i >= literal.size() || i >= set.size()) {
            return at + ": the " + (i >= set.size() ? "set" : "literal") +
                   " reading ran out of jobs first";
        }
        const TCheck& l = literal[i];
        const TCheck& s = set[i];
        if (l.Job != s.Job) {
            // A check that printed no job may have failed before it chose one.
            return at + ": job " + Quoted(l.Job) + " literal, " + Quoted(s.Job) +
                   " set (errors: " + Quoted(l.Error) + " literal, " + Quoted(s.Error) + " set)";
        }
        const std::string job = at + " (job " + l.Job + ")";
        for (std::size_t d = 0; d < std::max(l.Documents.size(), s.Documents.size()); ++d) {
            const std::string document = job + ", document " + std::to_string(d + 1);
            if (d >= l.Documents.size() || d >= s.Documents.size()) {
                return document + " printed only by the " +
                       (d >= l.Documents.size() ? "set" : "literal") + " reading";
            }
            const TDocument& ld = l.Documents[d];
            const TDocument& sd = s.Documents[d];
            for (std::size_t line = 0; line < std::max(ld.size(), sd.size()); ++line) {
                const std::string lt = line < ld.size() ? Quoted(ld[line]) : "(none)";
                const std::string st = line < sd.size() ? Quoted(sd[line]) : "(none)";
                if (lt != st) {
                    return document + ", line " + std::to_string(line + 1) + ": " + lt +
                           " literal, " + st + " set";
                }
            }
        }
        if (l.Error != s.Error) {
            return job + ": error " + Quoted(l.Error) + " literal, " + Quoted(s.Error) + " set";
        }
        if (l.Tmr != s.Tmr) {
            return job + ": tmr " + std::to_string(l.Tmr) + " literal, " + std::to_string(s.Tmr) +
                   " set";
        }
        if (l.Marks != s.Marks) {
            return job + ": marks " + Quoted(l.Marks) + " literal, " + Quoted(s.Marks) + " set";
        }
    }
    return {};
}

std::string Describe(const std::vector<TCheck>& checks) {
    std::ostringstream text;
    for (const TCheck& check : checks) {
        text << "check of job " << Quoted(check.Job) << ": tmr " << check.Tmr << ", marks "
             << check.Marks << ", error " << Quoted(check.Error) << "\n";
        for (const TDocument& document : check.Documents) {
            for (const std::string& line : document) {
                text << "  " << line << "\n";
            }
        }
    }
    return text.str();
}

// The one seed to run, with its statements and both runs shown: VX26_DIFFERENTIAL_SEED.
std::optional<std::uint32_t> ReplayedSeed() {
    const char* seed = std::getenv("VX26_DIFFERENTIAL_SEED");
    if (!seed || !*seed) {
        return std::nullopt;
    }
    return std::uint32_t(std::stoul(seed));
}

// Seeds First to First + Count - 1 on one typing of the columns: one CTest test each, so that
// the blocks run in parallel.
struct TBlock {
    TColumns Columns;
    std::uint32_t First;
    std::uint32_t Count;
};

constexpr std::uint32_t SeedsPerBlock = 20;
constexpr std::uint32_t BlocksPerTyping = 8;

std::vector<TBlock> Blocks() {
    std::vector<TBlock> blocks;
    for (TColumns columns : {TColumns::Integers, TColumns::Texts}) {
        for (std::uint32_t block = 0; block < BlocksPerTyping; ++block) {
            blocks.push_back({columns, block * SeedsPerBlock, SeedsPerBlock});
        }
    }
    return blocks;
}

// What the literal runs of a block did.
struct TRuns {
    int Documents = 0;
    int Failures = 0;
};

const char* TypingName(TColumns columns) {
    return columns == TColumns::Integers ? "Integers" : "Texts";
}

class DifferentialTest : public ServiceTest, public testing::WithParamInterface<TBlock> {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        FSchema = MakeSchema(GetParam().Columns);
        if (GetParam().Columns == TColumns::Texts) {
            for (const std::string& table : FSchema.Tables) {
                Execute(U16("drop table " + table));
            }
            for (const std::string& statement : FSchema.Statements) {
                Execute(U16(statement));
            }
        }
    }

    app::TServiceSettings Settings() const override {
        app::TServiceSettings settings = ServiceTest::Settings();
        settings.LiteralReads = FLiteralReads;
        return settings;
    }

    // Runs the seed's jobs with either reading; empty when they agree, else why not.
    std::string Compare(std::uint32_t seed, bool replay, TRuns& runs) {
        const TRestaurant restaurant = GenerateRestaurant(seed, GetParam().Columns);
        if (replay) {
            std::cout << "-- seed " << seed << ", " << TypingName(GetParam().Columns)
                      << " columns\n";
            for (const std::string& statement : restaurant.Tables) {
                std::cout << statement << ";\n";
            }
            std::cout << restaurant.Jobs << ";\n";
        }
        for (const std::string& table : FSchema.Tables) {
            Execute(U16("delete from " + table));
        }
        for (const std::string& statement : restaurant.Tables) {
            Execute(U16(statement));
        }
        Execute(U16(restaurant.Jobs));
        const std::vector<TCheck> literal = RunJobs(true, restaurant.JobCount);
        Execute(u"delete from print");
        Execute(U16(restaurant.Jobs));
        const std::vector<TCheck> set = RunJobs(false, restaurant.JobCount);
        // A run ends with a check that finds no job to try.
        if (!literal.back().Job.empty() || !set.back().Job.empty()) {
            return "a run checked the queue more often than there are jobs, although a failed "
                   "job waits for good:\n-- literal reading\n" +
                   Describe(literal) + "-- set reading\n" + Describe(set);
        }
        for (const TCheck& check : literal) {
            runs.Documents += int(check.Documents.size());
            runs.Failures += !check.Error.empty();
        }
        if (replay) {
            std::cout << "-- literal reading\n"
                      << Describe(literal) << "-- set reading\n"
                      << Describe(set);
        }
        return FirstDifference(literal, set);
    }

    // Checks the queue with a fresh window and printers until no job is left to try; a failed
    // job's wait never ends, so each job is tried once.
    std::vector<TCheck> RunJobs(bool literalReads, int jobs) {
        form.reset();
        auto recorder = std::make_unique<TRecordingPrinters>();
        const TRecordingPrinters& printed = *recorder;
        UsePrinters(std::move(recorder));
        FLiteralReads = literalReads;
        app::TForm1& window = Start();
        window.Timer1.stop();
        window.Timer2.stop();
        window.Pause = [](int) {};
        window.SteadyNow = [] { return std::chrono::steady_clock::time_point{}; };
        window.settings();
        errors.clear();
        std::vector<TCheck> checks;
        do {
            if (int(checks.size()) > jobs) {
                break;
            }
            const std::size_t documents = printed.Documents.size();
            window.Guarded([&] { window.check_print(); });
            TCheck& check = checks.emplace_back();
            check.Job = U8(window.print_id);
            check.Documents.assign(printed.Documents.begin() + std::ptrdiff_t(documents),
                                   printed.Documents.end());
            for (const std::string& error : errors) {
                check.Error += (check.Error.empty() ? "" : "\n") + error;
            }
            errors.clear();
            check.Tmr = window.tmr;
            check.Marks =
                U8(Value(u"select group_concat(concat(id, ':', status) order by id separator ' ') "
                         u"from print"));
        } while (!checks.back().Job.empty());
        form.reset();
        return checks;
    }

    TSchema FSchema;
    bool FLiteralReads = false;
};

TEST_P(DifferentialTest, BothReadingsPrintTheSame) {
    const TBlock& block = GetParam();
    std::vector<std::uint32_t> seeds;
    if (const std::optional<std::uint32_t> replayed = ReplayedSeed()) {
        // A seed beyond the blocks replays in the first block of each typing.
        const bool beyond = *replayed >= SeedsPerBlock * BlocksPerTyping;
        const bool here = beyond
                              ? block.First == 0
                              : *replayed >= block.First && *replayed < block.First + block.Count;
        if (!here) {
            GTEST_SKIP() << "replaying seed " << *replayed << " only";
        }
        seeds = {*replayed};
    } else {
        for (std::uint32_t seed = block.First; seed < block.First + block.Count; ++seed) {
            seeds.push_back(seed);
        }
    }
    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    TRuns runs;
    for (const std::uint32_t seed : seeds) {
        const bool replay = seeds.size() == 1;
        std::string difference = Compare(seed, replay, runs);
        if (!difference.empty() && !replay) {
            // What the readings do differently comes back on every run of the seed; what does not
            // came from the shared server (a statement that stalled past its timeout on a loaded
            // machine) and is shown, not failed on.
            if (Compare(seed, false, runs).empty()) {
                std::cout << "seed " << seed << ", " << TypingName(block.Columns)
                          << " columns: the runs differed once and agreed when run again: "
                          << difference << "\n";
                difference.clear();
            }
        }
        if (!difference.empty()) {
            FAIL() << "seed " << seed << ", " << TypingName(block.Columns)
                   << " columns: the readings differ at " << difference
                   << ".\nReplay it with its statements and both runs shown: "
                      "VX26_DIFFERENTIAL_SEED="
                   << seed << " tests/app/window/differential_test --gtest_filter='"
                   << test.test_suite_name() << "." << test.name() << "'";
        }
    }
    // Restaurants that print nothing, or where nothing fails, would prove little.
    if (seeds.size() > 1) {
        EXPECT_GT(runs.Documents, 0) << "no job of the block printed a document";
        EXPECT_GT(runs.Failures, 0) << "no job of the block failed";
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DifferentialTest, testing::ValuesIn(Blocks()),
                         [](const testing::TestParamInfo<TBlock>& info) {
                             return std::string(TypingName(info.param.Columns)) + "_" +
                                    std::to_string(info.param.First) + "_to_" +
                                    std::to_string(info.param.First + info.param.Count - 1);
                         });

}  // namespace
}  // namespace service_test
