#include "app/printing/escpos_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/printing/escpos_raster.h"
#include "app/printing/print_time.h"
#include "tests/app/printing/health_text.h"
#include "tests/app/printing/qt_text.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/escpos_emulator.h"

namespace {

using namespace std::chrono_literals;
using app::EPrinter;
using app::EPrintUncertain;
using app::ParsePrinterUri;
using app::RasterImage;
using app::TEscPosLimits;
using app::TEscPosPrinter;
using app::TPrintDocument;
using app::TPrinterHealth;
using test_support::TEscPosCompletionReply;
using test_support::TEscPosEmulator;
using test_support::TEscPosFault;
using test_support::TEscPosReceived;
using test_support::TEscPosState;

// About 330 rows: three bands.
const TPrintDocument Receipt{
    "Заказ 5",
    {{0, 0, 8, "Борщ"}, {300, 0, 8, "120.00"}, {10, 200, 12, "Итого"}, {0, 300, 10, "Спасибо"}}};

// Some 290 KB of raster: more than the buffers between us and a printer that stops reading
// hold, so it cannot all be handed over.
const TPrintDocument Long{"long", {{0, 0, 10, "Начало"}, {0, 4000, 10, "Конец"}}};

constexpr auto Arrival = 10s;  // for the emulator's thread to record what it got

// A print speed at which every document comes out at once: no time added to the waits.
constexpr int Instant = 1000000000;

QString TcpUri(const TEscPosEmulator& emulator, const QString& parameters = {},
               const QString& host = "127.0.0.1") {
    QString uri = "escpos://" + host + ":" + QString::number(emulator.Port());
    if (!parameters.isEmpty()) {
        uri += "?" + parameters;
    }
    return uri;
}

// A printer on uri that keeps its warnings.
struct TPrinterUnderTest {
    explicit TPrinterUnderTest(const QString& uri, TEscPosLimits limits = {})
        : Uri(uri), Printer(ParsePrinterUri(uri), limits, [this](const QString& text) {
              Warnings.push_back(text);
          }) {}

    // What the print raised, "(nothing)" when it printed; "uncertain: " goes before the message
    // of a failure that says the document may have come out.
    std::string Print(const TPrintDocument& document) {
        try {
            Printer.Print(document);
        } catch (const EPrintUncertain& error) {
            return std::string("uncertain: ") + error.what();
        } catch (const EPrinter& error) {
            return error.what();
        }
        return "(nothing)";
    }
    std::string Failure(const char* cause) const { return Uri.toStdString() + ": " + cause; }
    std::string Uncertain(const char* cause) const { return "uncertain: " + Failure(cause); }

    QString Uri;
    std::vector<QString> Warnings;
    TEscPosPrinter Printer;
};

std::vector<std::string> Without(std::vector<std::string> commands, const std::string& prefix) {
    std::erase_if(commands, [&](const std::string& line) { return line.starts_with(prefix); });
    return commands;
}

// The emulator's log lines that start with prefix, those outside documents first: before
// printing and, after a cut, after it; without a cut the last lie inside the document.
std::vector<std::string> Lines(const TEscPosEmulator& emulator, const std::string& prefix) {
    std::vector<std::string> lines = emulator.CommandsOutsideDocuments();
    for (const TEscPosReceived& document : emulator.Documents()) {
        lines.insert(lines.end(), document.Commands.begin(), document.Commands.end());
    }
    std::erase_if(lines, [&](const std::string& line) { return !line.starts_with(prefix); });
    return lines;
}

// The same once there are count of them: the emulator logs a question just after answering it,
// so the last may still be on its way when the print returns.
std::vector<std::string> Lines(const TEscPosEmulator& emulator, const std::string& prefix,
                               std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + Arrival;
    std::vector<std::string> lines = Lines(emulator, prefix);
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        lines = Lines(emulator, prefix);
    }
    return lines;
}

// The status queries the emulator got, "status N", in the order Lines gives.
std::vector<std::string> StatusQueries(const TEscPosEmulator& emulator, std::size_t count = 0) {
    std::vector<std::string> queries = Lines(emulator, "status ", count);
    for (std::string& query : queries) {
        query.resize(8);
    }
    return queries;
}

TEST(EscPosPrinter, PrintsTheDocumentsPixelsAtTheWidthAndWithTheCutAsked) {
    const struct {
        int Width;
        QString Parameters;
        QString Host;
        std::vector<std::string> End;
        bool Cut;
    } cases[] = {
        {576, "", "127.0.0.1", {"feed 3", "cut partial"}, true},
        // A name, which may also stand for an address nothing listens on (::1).
        {512, "width=512&cut=full&feed=0", "localhost", {"cut full"}, true},
        {384, "width=384&cut=none&feed=5", "127.0.0.1", {"feed 5"}, false},
    };
    const QImage expected576 = RasterImage(Receipt, 576);
    ASSERT_GT(expected576.height(), 2 * app::MaxBandRows) << "the receipt should need 3 bands";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Width);
        const auto emulator = TEscPosEmulator::OnTcp();
        TPrinterUnderTest printer(TcpUri(*emulator, c.Parameters, c.Host));
        EXPECT_EQ(printer.Printer.LastStatus(), "");
        EXPECT_EQ(printer.Print(Receipt), "(nothing)");
        ASSERT_TRUE(emulator->WaitForDocuments(1, Arrival));

        const TEscPosReceived document = emulator->Documents().at(0);
        EXPECT_TRUE(document.Image == RasterImage(Receipt, c.Width));
        EXPECT_EQ(document.Cut, c.Cut);
        const std::vector<std::string> commands =
            Without(Without(Without(document.Commands, "status "), "completion "), "asb ");
        ASSERT_GE(commands.size(), 1 + 3 + c.End.size());
        EXPECT_EQ(commands.front(), "initialise");
        int bands = 0;
        for (const std::string& line : commands) {
            int widthBytes = 0;
            int rows = 0;
            if (std::sscanf(line.c_str(), "raster %dx%d", &widthBytes, &rows) == 2) {
                ++bands;
                EXPECT_EQ(widthBytes, c.Width / 8) << line;
                EXPECT_LE(rows, app::MaxBandRows) << line;
            }
        }
        EXPECT_EQ(bands, 3);
        EXPECT_EQ(
            std::vector<std::string>(commands.end() - qsizetype(c.End.size()), commands.end()),
            c.End);
        EXPECT_EQ(StatusQueries(*emulator, 4),
                  (std::vector<std::string>{"status 1", "status 2", "status 4", "status 1"}));
        EXPECT_EQ(printer.Printer.LastStatus(), "online");
        EXPECT_TRUE(printer.Warnings.empty());
        EXPECT_TRUE(emulator->Errors().empty());
    }
}

TEST(EscPosPrinter, PrintsOnlyWhenThePrinterIsReady) {
    const struct {
        TEscPosState State;
        const char* Failure;  // nullptr: prints
        const char* Status;
        bool Warns;
    } cases[] = {
        {TEscPosState::Online, nullptr, "online", false},
        {TEscPosState::PaperNearEnd, nullptr, "paper near end", true},
        {TEscPosState::PaperEnd, "paper end", "paper end", false},
        {TEscPosState::CoverOpen, "cover open", "cover open", false},
        {TEscPosState::Offline, "offline", "offline", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        const auto emulator = TEscPosEmulator::OnTcp();
        emulator->SetState(c.State);
        TPrinterUnderTest printer(TcpUri(*emulator));
        EXPECT_EQ(printer.Print(Receipt), c.Failure ? printer.Failure(c.Failure) : "(nothing)");
        EXPECT_EQ(printer.Printer.LastStatus(), c.Status);
        EXPECT_EQ(printer.Warnings, c.Warns ? std::vector<QString>{printer.Uri + ": paper near end"}
                                            : std::vector<QString>{});

        // Once the printer is ready, the next document prints on a connection of its own; one
        // refused before has sent nothing.
        emulator->SetState(TEscPosState::Online);
        EXPECT_EQ(printer.Print(Receipt), "(nothing)");
        EXPECT_EQ(printer.Printer.LastStatus(), "online");
        ASSERT_TRUE(emulator->WaitForDocuments(c.Failure ? 1 : 2, Arrival));
        EXPECT_EQ(emulator->Documents().size(), c.Failure ? 1u : 2u);
        EXPECT_EQ(emulator->Connections(), 2);
    }
}

// What becomes of the emulated printer once it has recorded the document, before it is asked
// about it.
enum class TAfterwards { Nothing, GoesOffline, FallsSilent, StopsReportingCompletion };

// Within its limits, every failure says whether the document may have come out: not when it
// came before the document's first byte, and from then on always.
TEST(EscPosPrinter, FailsWithinItsLimitsSayingWhetherTheDocumentMayHaveComeOut) {
    const struct {
        TEscPosState State;
        TEscPosFault Fault;
        QString Parameters;
        TEscPosLimits Limits;
        TAfterwards Afterwards;
        const char* Failure;
        const char* Status;
        bool Uncertain;
    } cases[] = {
        // Before: nothing went out.
        // Refused: the printer may be busy with another program, which says nothing of it.
        {TEscPosState::Online,
         TEscPosFault::RefuseConnections,
         "",
         {},
         TAfterwards::Nothing,
         "cannot connect: Connection refused (another program holds the printer)",
         "",
         false},
        {TEscPosState::Online,
         TEscPosFault::Unreachable,
         "",
         {.Connect = 100ms},
         TAfterwards::Nothing,
         "cannot connect: no answer within 100 ms",
         "unreachable",
         false},
        {TEscPosState::PaperEnd,
         TEscPosFault::None,
         "",
         {},
         TAfterwards::Nothing,
         "paper end",
         "paper end",
         false},
        {TEscPosState::CoverOpen,
         TEscPosFault::None,
         "",
         {},
         TAfterwards::Nothing,
         "cover open",
         "cover open",
         false},
        {TEscPosState::Offline,
         TEscPosFault::None,
         "",
         {},
         TAfterwards::Nothing,
         "offline",
         "offline",
         false},
        {TEscPosState::Online,
         TEscPosFault::NoStatusAnswers,
         "",
         {.StatusAnswer = 150ms},
         TAfterwards::Nothing,
         "no status answer within 150 ms",
         "no answer",
         false},
        {TEscPosState::Online,
         TEscPosFault::NeverRead,
         "",
         {.StatusAnswer = 150ms},
         TAfterwards::Nothing,
         "no status answer within 150 ms",
         "no answer",
         false},
        // During.
        {TEscPosState::Online,
         TEscPosFault::NeverRead,
         "status=off",
         {.WriteStall = 200ms},
         TAfterwards::Nothing,
         "write stalled for 200 ms",
         "no answer",
         true},
        {TEscPosState::Online,
         TEscPosFault::CloseMidDocument,
         "",
         {},
         TAfterwards::Nothing,
         "connection closed",
         "unreachable",
         true},
        {TEscPosState::Online,
         TEscPosFault::CloseMidDocument,
         "status=off",
         {},
         TAfterwards::Nothing,
         "connection closed",
         "unreachable",
         true},
        // After.
        {TEscPosState::Online,
         TEscPosFault::None,
         "",
         {},
         TAfterwards::GoesOffline,
         "offline after printing",
         "offline",
         true},
        {TEscPosState::Online,
         TEscPosFault::None,
         "",
         {.StatusAnswer = 150ms},
         TAfterwards::FallsSilent,
         "no status answer within 150 ms after printing",
         "no answer",
         true},
        {TEscPosState::Online,
         TEscPosFault::None,
         "",
         {.Completion = 200ms, .DotsPerSecond = Instant},
         TAfterwards::StopsReportingCompletion,
         "no completion answer within 200 ms",
         "no answer",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Failure) + " " + c.Parameters.toStdString());
        const auto emulator = TEscPosEmulator::OnTcp();
        TPrinterUnderTest printer(TcpUri(*emulator, c.Parameters), c.Limits);
        switch (c.Afterwards) {
            case TAfterwards::Nothing:
                break;
            case TAfterwards::GoesOffline:
                emulator->OnDocument([&](std::size_t, const TEscPosReceived&) {
                    emulator->SetState(TEscPosState::Offline);
                });
                break;
            case TAfterwards::FallsSilent:
                emulator->OnDocument([&](std::size_t, const TEscPosReceived&) {
                    emulator->SetFault(TEscPosFault::NoStatusAnswers);
                });
                break;
            case TAfterwards::StopsReportingCompletion:
                // Only a printer known to report finished documents is expected to.
                ASSERT_EQ(printer.Print(Receipt), "(nothing)");
                emulator->SetCompletionReply(TEscPosCompletionReply::Ignore);
                break;
        }
        emulator->SetState(c.State);
        emulator->SetFault(c.Fault);
        EXPECT_EQ(printer.Print(Long),
                  c.Uncertain ? printer.Uncertain(c.Failure) : printer.Failure(c.Failure));
        EXPECT_EQ(printer.Printer.LastStatus(), c.Status);

        // Nothing of the failed document stays behind to spoil the next one.
        emulator->OnDocument({});
        emulator->SetState(TEscPosState::Online);
        emulator->SetFault(TEscPosFault::None);
        emulator->SetCompletionReply(TEscPosCompletionReply::Answer);
        EXPECT_EQ(printer.Print(Receipt), "(nothing)");
        EXPECT_EQ(printer.Printer.LastStatus(), c.Parameters.isEmpty() ? "online" : "");
    }
}

TEST(EscPosPrinter, WithStatusOffPrintsWithoutAsking) {
    const auto emulator = TEscPosEmulator::OnTcp();
    // A question would go unanswered and fail the document.
    emulator->SetFault(TEscPosFault::NoStatusAnswers);
    TPrinterUnderTest printer(TcpUri(*emulator, "status=off"), {.StatusAnswer = 100ms});
    EXPECT_EQ(printer.Print(Receipt), "(nothing)");
    EXPECT_EQ(printer.Printer.LastStatus(), "");
    ASSERT_TRUE(emulator->WaitForDocuments(1, Arrival));
    EXPECT_TRUE(emulator->Documents().at(0).Image == RasterImage(Receipt, 576));
    EXPECT_TRUE(StatusQueries(*emulator).empty());
}

TEST(EscPosPrinter, PrintsOnADeviceFile) {
    const struct {
        QString Parameters;
        TEscPosState State;
        TEscPosFault Fault;
        TEscPosLimits Limits;
        const char* Failure;  // nullptr: prints
    } cases[] = {
        {"baud=115200", TEscPosState::Online, TEscPosFault::None, {}, nullptr},
        {"", TEscPosState::Online, TEscPosFault::None, {}, nullptr},
        {"", TEscPosState::CoverOpen, TEscPosFault::None, {}, "cover open"},
        // Nothing at the other end of the line.
        {"",
         TEscPosState::Online,
         TEscPosFault::Unreachable,
         {.StatusAnswer = 150ms},
         "no status answer within 150 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Failure ? c.Failure : "prints");
        const auto emulator = TEscPosEmulator::OnPty();
        emulator->SetState(c.State);
        emulator->SetFault(c.Fault);
        QString uri = QString::fromStdString("escpos:" + emulator->PtyPath());
        if (!c.Parameters.isEmpty()) {
            uri += "?" + c.Parameters;
        }
        TPrinterUnderTest printer(uri, c.Limits);
        EXPECT_EQ(printer.Print(Receipt), c.Failure ? printer.Failure(c.Failure) : "(nothing)");
        if (!c.Failure) {
            ASSERT_TRUE(emulator->WaitForDocuments(1, Arrival));
            EXPECT_TRUE(emulator->Documents().at(0).Image == RasterImage(Receipt, 576));
            EXPECT_EQ(StatusQueries(*emulator, 4),
                      (std::vector<std::string>{"status 1", "status 2", "status 4", "status 1"}));
            EXPECT_TRUE(emulator->Errors().empty());
        }
    }
}

// The completion requests the emulator got and what became of them, "completion ID -> ...",
// once there are count of them.
std::vector<std::string> Completions(const TEscPosEmulator& emulator, std::size_t count) {
    return Lines(emulator, "completion ", count);
}

// The id of a completion log line.
std::string CompletionId(const std::string& line) {
    return line.substr(std::string("completion ").size(), 4);
}

TEST(EscPosPrinter, APrinterThatReportsFinishedDocumentsConfirmsEachByItsOwnId) {
    const auto emulator = TEscPosEmulator::OnTcp();
    TPrinterUnderTest printer(TcpUri(*emulator));
    EXPECT_EQ(printer.Print(Receipt), "(nothing)");
    EXPECT_EQ(printer.Print(Receipt), "(nothing)");
    ASSERT_TRUE(emulator->WaitForDocuments(2, Arrival));
    // One request after each document, answered at once: no question after it.
    EXPECT_EQ(StatusQueries(*emulator, 8),
              (std::vector<std::string>{"status 1", "status 2", "status 4", "status 1", "status 1",
                                        "status 2", "status 4", "status 1"}));
    const std::vector<std::string> completions = Completions(*emulator, 2);
    ASSERT_EQ(completions.size(), 2u);
    for (const std::string& line : completions) {
        EXPECT_EQ(line, "completion " + CompletionId(line) + " -> answered");
        EXPECT_EQ(CompletionId(line).find_first_not_of("0123456789"), std::string::npos) << line;
    }
    EXPECT_NE(CompletionId(completions[0]), CompletionId(completions[1]));
    EXPECT_EQ(printer.Printer.LastStatus(), "online");
    EXPECT_TRUE(emulator->Errors().empty());
}

// A printer that does not report finished documents (an older model), or reports one for
// another id, is asked once more on an idle connection; then its documents count as printed by
// its state once they have had their time to come out, the first too, and it says so once.
TEST(EscPosPrinter, APrinterThatGivesNoReportConfirmsByItsStateOnceTheDocumentIsOut) {
    for (const auto reply :
         {TEscPosCompletionReply::Ignore, TEscPosCompletionReply::AnswerAnotherId}) {
        SCOPED_TRACE(int(reply));
        const auto emulator = TEscPosEmulator::OnTcp();
        emulator->SetCompletionReply(reply);
        std::vector<std::chrono::milliseconds> slept;
        TPrinterUnderTest printer(
            TcpUri(*emulator), {.Completion = 200ms,
                                .Sleep = [&](std::chrono::milliseconds t) { slept.push_back(t); }});
        EXPECT_EQ(printer.Print(Receipt), "(nothing)");
        EXPECT_EQ(printer.Print(Receipt), "(nothing)");
        EXPECT_EQ(printer.Printer.LastStatus(), "online");
        ASSERT_TRUE(emulator->WaitForDocuments(2, Arrival));
        // Online after the document, its state after the unanswered request, the request on an
        // idle connection, its state once the document is out; the second only the last.
        EXPECT_EQ(StatusQueries(*emulator, 17),
                  (std::vector<std::string>{
                      "status 1", "status 2", "status 4", "status 1", "status 1", "status 2",
                      "status 4", "status 1", "status 2", "status 4", "status 1", "status 2",
                      "status 4", "status 1", "status 1", "status 2", "status 4"}));
        EXPECT_EQ(Completions(*emulator, 2).size(), 2u);
        const auto printTime =
            app::PrintTime(RasterImage(Receipt, 576).height(), app::ConservativeDotsPerSecond);
        EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{printTime, printTime}));
        EXPECT_EQ(
            printer.Warnings,
            std::vector<QString>{printer.Uri + ": does not report finished documents; they are "
                                               "confirmed by its state once printed"});
    }
}

// A printer that reported its documents and stops (swapped for another model at the same
// address): the document it did not report stays unconfirmed; asked on an idle connection, it
// reports nothing either, so it is said once that it confirms by its state from then on, and
// its next documents print without being asked for a report.
TEST(EscPosPrinter, APrinterThatStopsReportingIsAskedOnAnIdleConnectionBeforeItIsDowngraded) {
    for (const auto reply :
         {TEscPosCompletionReply::Ignore, TEscPosCompletionReply::AnswerAnotherId}) {
        SCOPED_TRACE(int(reply));
        const auto emulator = TEscPosEmulator::OnTcp();
        TPrinterUnderTest printer(TcpUri(*emulator),
                                  {.Completion = 200ms, .DotsPerSecond = Instant});
        EXPECT_EQ(printer.Print(Receipt), "(nothing)");
        emulator->SetCompletionReply(reply);
        EXPECT_EQ(printer.Print(Receipt), printer.Uncertain("no completion answer within 200 ms"));
        EXPECT_EQ(printer.Printer.LastStatus(), "no answer");
        EXPECT_EQ(printer.Print(Receipt), "(nothing)");
        EXPECT_EQ(printer.Print(Receipt), "(nothing)");
        EXPECT_EQ(printer.Printer.LastStatus(), "online");
        ASSERT_TRUE(emulator->WaitForDocuments(4, Arrival));
        EXPECT_EQ(Completions(*emulator, 3).size(), 3u) << "the first, the second, the idle one";
        EXPECT_EQ(
            printer.Warnings,
            std::vector<QString>{printer.Uri + ": no longer reports finished documents; they are "
                                               "confirmed by its state once printed"});
    }
}

// The report is awaited as long as the document takes at a conservative speed, on top of the
// limit: a printer that takes longer than the limit over a long document confirms it. One slower
// still leaves its document unconfirmed, but asked on an idle connection it reports: it stays a
// printer that reports, and nothing is said.
TEST(EscPosPrinter, TheWaitForAReportGrowsWithTheDocument) {
    const auto printTime =
        app::PrintTime(RasterImage(Receipt, 576).height(), app::ConservativeDotsPerSecond);
    ASSERT_GT(printTime, 700ms);
    const auto emulator = TEscPosEmulator::OnTcp();
    TPrinterUnderTest printer(TcpUri(*emulator), {.Completion = 2000ms});
    emulator->SetPrintingTime(2500ms);
    EXPECT_EQ(printer.Print(Receipt), "(nothing)");
    emulator->SetPrintingTime(2000ms + printTime + 1500ms);
    EXPECT_EQ(
        printer.Print(Receipt),
        printer.Uncertain(
            ("no completion answer within " + app::DurationText(2000ms + printTime)).c_str()));
    emulator->SetPrintingTime({});
    EXPECT_EQ(printer.Print(Receipt), "(nothing)");
    ASSERT_TRUE(emulator->WaitForDocuments(3, Arrival));
    EXPECT_EQ(Completions(*emulator, 4).size(), 4u) << "one a document, one on an idle connection";
    EXPECT_TRUE(printer.Warnings.empty());
}

// The roll ends while the printer prints the document from its buffer: whether it reports
// finished documents (and then does not report this one) or is asked its state once the
// document has had its time, the document is not taken for printed.
TEST(EscPosPrinter, APaperEndWhilePrintingTheBufferLeavesTheDocumentUncertain) {
    for (const auto reply : {TEscPosCompletionReply::Answer, TEscPosCompletionReply::Ignore}) {
        SCOPED_TRACE(int(reply));
        const auto emulator = TEscPosEmulator::OnTcp();
        emulator->SetCompletionReply(reply);
        TPrinterUnderTest printer(TcpUri(*emulator), {.Completion = 200ms});
        // Learns how the printer confirms.
        EXPECT_EQ(printer.Print(Receipt), "(nothing)");
        // Out half way through, while the printer has long taken the whole document.
        emulator->SetPrintingTime(1200ms, true);
        EXPECT_EQ(printer.Print(Receipt), printer.Uncertain("paper end after printing"));
        EXPECT_EQ(printer.Printer.LastStatus(), "paper end");
        EXPECT_EQ(printer.Print(Receipt), printer.Failure("paper end")) << "nothing more sent";
        ASSERT_TRUE(emulator->WaitForDocuments(2, Arrival));
        EXPECT_EQ(emulator->Documents().size(), 2u);
    }
}

TEST(EscPosPrinter, ProbeAsksAsBeforeADocumentWithinItsLimitsAndPrintsNothing) {
    const struct {
        TEscPosState State;
        TEscPosFault Fault;
        QString Parameters;
        TEscPosLimits Limits;
        const char* Health;
    } cases[] = {
        {TEscPosState::Online, TEscPosFault::None, "", {}, "ready, online"},
        {TEscPosState::PaperNearEnd, TEscPosFault::None, "", {}, "ready, paper near end"},
        {TEscPosState::PaperEnd, TEscPosFault::None, "", {}, "not ready, paper end"},
        {TEscPosState::CoverOpen, TEscPosFault::None, "", {}, "not ready, cover open"},
        {TEscPosState::Offline, TEscPosFault::None, "", {}, "not ready, offline"},
        // Refused: it may be busy with another program, which tells nothing of it.
        {TEscPosState::Online, TEscPosFault::RefuseConnections, "", {}, "not known, unreachable"},
        {TEscPosState::Online,
         TEscPosFault::Unreachable,
         "",
         {.Connect = 100ms},
         "not ready, unreachable"},
        {TEscPosState::Online,
         TEscPosFault::NoStatusAnswers,
         "",
         {.StatusAnswer = 150ms},
         "not ready, no answer"},
        // With status off the connection is all there is to go by.
        {TEscPosState::Online,
         TEscPosFault::NoStatusAnswers,
         "status=off",
         {.StatusAnswer = 150ms},
         "ready, "},
        {TEscPosState::Online,
         TEscPosFault::RefuseConnections,
         "status=off",
         {},
         "not known, unreachable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Health) + " " + c.Parameters.toStdString());
        const auto emulator = TEscPosEmulator::OnTcp();
        emulator->SetState(c.State);
        emulator->SetFault(c.Fault);
        TPrinterUnderTest printer(TcpUri(*emulator, c.Parameters), c.Limits);
        const TPrinterHealth health = printer.Printer.Probe();
        EXPECT_EQ(HealthText(health), c.Health);
        EXPECT_EQ(printer.Printer.LastStatus(), health.Known ? health.Status : "");
        EXPECT_TRUE(printer.Warnings.empty());
        if (c.Fault == TEscPosFault::None) {
            EXPECT_EQ(StatusQueries(*emulator, 3),
                      (std::vector<std::string>{"status 1", "status 2", "status 4"}));
        }
        EXPECT_TRUE(emulator->Documents().empty());
        EXPECT_TRUE(emulator->Errors().empty());
    }
}

TEST(EscPosPrinter, ProbeOpensADeviceFile) {
    for (const auto state : {TEscPosState::Online, TEscPosState::CoverOpen}) {
        const auto emulator = TEscPosEmulator::OnPty();
        emulator->SetState(state);
        TPrinterUnderTest printer(QString::fromStdString("escpos:" + emulator->PtyPath()));
        EXPECT_EQ(HealthText(printer.Printer.Probe()),
                  state == TEscPosState::Online ? "ready, online" : "not ready, cover open");
        EXPECT_TRUE(emulator->Documents().empty());
    }
    TPrinterUnderTest missing("escpos:/dev/vx26-no-such-printer");
    EXPECT_EQ(HealthText(missing.Printer.Probe()), "not ready, unreachable");
}

// Probes from another thread, as a printer watch makes them, while documents print: no
// document loses a byte or an answer to a probe, whether the printer is on the network or a
// device file two openers would read from.
TEST(EscPosPrinter, ProbesFromAnotherThreadLeaveThePrintedDocumentsWhole) {
    constexpr std::size_t Documents = 6;
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "device file" : "network");
        const auto emulator = device ? TEscPosEmulator::OnPty() : TEscPosEmulator::OnTcp();
        TPrinterUnderTest printer(device ? QString::fromStdString("escpos:" + emulator->PtyPath())
                                         : TcpUri(*emulator));
        std::atomic<bool> printing = true;
        std::atomic<std::size_t> probed = 0;
        std::vector<std::string> probes;
        std::thread watch([&] {
            while (printing) {
                probes.push_back(HealthText(printer.Printer.Probe()));
                ++probed;
                std::this_thread::sleep_for(1ms);
            }
        });
        // The first probe finds the printer free and asks it.
        const auto deadline = std::chrono::steady_clock::now() + Arrival;
        while (probed == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        for (std::size_t i = 0; i < Documents; ++i) {
            EXPECT_EQ(printer.Print(Receipt), "(nothing)") << i;
        }
        printing = false;
        watch.join();
        ASSERT_TRUE(emulator->WaitForDocuments(Documents, Arrival));
        for (const TEscPosReceived& document : emulator->Documents()) {
            EXPECT_TRUE(document.Cut);
            EXPECT_TRUE(document.Image == RasterImage(Receipt, 576));
        }
        EXPECT_TRUE(emulator->Errors().empty());
        ASSERT_FALSE(probes.empty());
        EXPECT_EQ(probes.front(), "ready, online");
        if (!device) {
            EXPECT_GT(std::size_t(emulator->Connections()), Documents);
        }
        // Before the first document ends, a probe that finds the printer busy knows nothing yet.
        for (const std::string& probe : probes) {
            EXPECT_TRUE(probe == "ready, online" || probe == "ready, ") << probe;
        }
    }
}

// The drawer pulse follows a guest's closing receipt and the buzzer a ticket, once the printer
// has confirmed the document, and only where the URI asks for them; nothing else is sent after
// any other document.
TEST(EscPosPrinter, OpensTheDrawerAfterAGuestsReceiptAndRingsAfterTicketsWhereAsked) {
    using app::TDocumentDescription;
    using K = app::TDocumentKind;
    const std::string drawer2 = "drawer pin 2, 50 ms on, 500 ms off";
    const std::string drawer5 = "drawer pin 5, 50 ms on, 500 ms off";
    const std::string escB = "beep ESC B 3 times, t 3";
    const std::string epson = "beep ESC ( A pattern 1, 3 times";
    const auto receipt = [](std::vector<int> payments) {
        TDocumentDescription description{K::ClosingReceipt, "7", "12"};
        description.PaymentTypes = std::move(payments);
        return description;
    };
    const auto marked = [](TDocumentDescription description, bool TDocumentDescription::*mark) {
        description.*mark = true;
        return description;
    };
    const struct {
        QString Parameters;
        TDocumentDescription Description;
        std::vector<std::string> Signals;
    } cases[] = {
        {"drawer=2", receipt({1}), {drawer2}},
        {"drawer=5", receipt({}), {drawer5}},
        // A repeat: the try before it never got as far as the pulse.
        {"drawer=2", marked(receipt({1}), &TDocumentDescription::Repeat), {drawer2}},
        {"drawer=2", marked(receipt({1}), &TDocumentDescription::Copy), {}},
        {"drawer=2", marked(receipt({1}), &TDocumentDescription::Backup), {}},
        {"drawer=2", {K::ClosingReceiptControl, "7", "12", {1}}, {}},
        {"drawer=2", {K::Bill, "7", "12"}, {}},
        {"drawer=2", {K::BillCopy, "7", "12"}, {}},
        {"drawer=2", {K::Ticket, "7", "12"}, {}},
        {"drawer=2", {K::TestPrint}, {}},
        {"drawer=2&drawer-pay=1", receipt({2, 2}), {}},
        {"drawer=2&drawer-pay=1,3", receipt({2, 3}), {drawer2}},
        {"drawer=2&drawer-pay=1", receipt({}), {}},
        {"status=off&drawer=2", receipt({1}), {drawer2}},
        {"", receipt({1}), {}},
        {"beep=esc-b", {K::Ticket, "7", "12"}, {escB}},
        {"beep=epson", {K::ControlTicket, "7", "12"}, {epson}},
        {"beep=esc-b", marked({K::Ticket, "7", "12"}, &TDocumentDescription::Backup), {escB}},
        {"beep=epson", marked({K::Ticket, "7", "12"}, &TDocumentDescription::Copy), {epson}},
        {"beep=esc-b", receipt({1}), {}},
        {"beep=esc-b", {K::Bill, "7", "12"}, {}},
        {"beep=epson", {K::TestPrint}, {}},
        {"", {K::Ticket, "7", "12"}, {}},
        {"beep=esc-b&drawer=2", receipt({1}), {drawer2}},
        {"beep=esc-b&drawer=2", {K::Ticket, "7", "12"}, {escB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Parameters.toStdString() + ", kind " +
                     std::to_string(int(c.Description.Kind)));
        const auto emulator = TEscPosEmulator::OnTcp();
        TPrinterUnderTest printer(TcpUri(*emulator, c.Parameters));
        TPrintDocument document = Receipt;
        document.Description = c.Description;
        EXPECT_EQ(printer.Print(document), "(nothing)");
        // The emulator serves one connection after another: once the next document is in, all
        // that followed the first has been taken.
        EXPECT_EQ(printer.Print(Receipt), "(nothing)");
        ASSERT_TRUE(emulator->WaitForDocuments(2, Arrival));
        const std::vector<std::string> after = emulator->Documents().front().After;
        std::vector<std::string> sent = after;
        std::erase_if(sent, [](const std::string& line) {
            return line.starts_with("status ") || line.starts_with("completion ") ||
                   line.starts_with("asb ");
        });
        EXPECT_EQ(sent, c.Signals);
        // A printer that is asked has its status blocks turned off last, before the connection
        // ends.
        const bool asked = !c.Parameters.contains(QLatin1String("status=off"));
        ASSERT_GE(after.size(), asked ? 1u : 0u);
        if (asked) {
            EXPECT_EQ(after.back(), "asb 00 -> off");
        }
        if (!c.Signals.empty()) {
            EXPECT_TRUE(
                std::equal(c.Signals.rbegin(), c.Signals.rend(), after.rbegin() + (asked ? 1 : 0)))
                << "after the printer's answers";
        }
        EXPECT_TRUE(emulator->Errors().empty());
        EXPECT_TRUE(printer.Warnings.empty());
    }
}

// While it is down, the printer is watched on one connection: a printer that tells of itself
// (automatic status back) is heard the moment its paper is back, one that does not is asked every
// half second meanwhile; either way the wait ends when it can print, long before its limit, and
// the printer's status blocks are turned off again.
TEST(EscPosPrinter, WhileDownItWaitsOnOneConnectionUntilThePrinterIsBack) {
    for (const bool tells : {true, false}) {
        SCOPED_TRACE(tells ? "with status blocks" : "without");
        const auto emulator = TEscPosEmulator::OnTcp();
        emulator->SetAsbSupported(tells);
        emulator->SetState(TEscPosState::PaperEnd);
        TPrinterUnderTest printer(TcpUri(*emulator));
        std::optional<TPrinterHealth> health;
        std::jthread watch([&] { health = printer.Printer.AwaitReady(60s, {}); });
        ASSERT_TRUE(test_support::Within(10000, [&] {
            return emulator->Exchanges().AsbCommands == 1 &&
                   emulator->Exchanges().StatusQueries[0] >= (tells ? 1 : 2);
        }));
        emulator->SetState(TEscPosState::Online);
        watch.join();
        ASSERT_TRUE(health);
        EXPECT_EQ(HealthText(*health), "ready, online");
        EXPECT_EQ(printer.Printer.LastStatus(), "online");
        const test_support::TEscPosExchanges exchanges = emulator->Exchanges();
        EXPECT_EQ(exchanges.Connections, 1);
        EXPECT_EQ(exchanges.AsbCommands, 2) << "on, and off again";
        if (tells) {
            EXPECT_EQ(exchanges.StatusQueries[0], 1) << "asked once, then told";
        }
        const std::vector<std::string> outside = emulator->CommandsOutsideDocuments();
        EXPECT_TRUE(std::any_of(outside.begin(), outside.end(), [](const std::string& line) {
            return line.starts_with("asb 00 -> ");
        }));
        EXPECT_TRUE(emulator->Documents().empty());
    }
}

// A roll that runs out in the middle of a document is told by the printer at once: the wait for
// the document's report ends then, not when its time is up.
TEST(EscPosPrinter, ARollThatEndsWhileADocumentPrintsEndsTheWaitAtOnce) {
    const auto emulator = TEscPosEmulator::OnTcp();
    TPrinterUnderTest printer(TcpUri(*emulator), {.Completion = 120s});
    EXPECT_EQ(printer.Print(Receipt), "(nothing)");
    emulator->SetPrintingTime(600ms, true);
    std::string outcome;
    std::jthread print([&] { outcome = printer.Print(Receipt); });
    ASSERT_TRUE(test_support::Within(60000, [&] { return print.joinable() && !outcome.empty(); }))
        << "the wait ended long before its two minutes";
    EXPECT_EQ(outcome, printer.Uncertain("paper end after printing"));
    EXPECT_EQ(printer.Printer.LastStatus(), "paper end");
}

// A printer with one raw port that another program holds refuses the watch's connection: that
// tells nothing of the printer, and a document for it is not taken for failed on it.
TEST(EscPosPrinter, APrinterHeldByAnotherProgramTellsNothing) {
    const auto emulator = TEscPosEmulator::OnTcp();
    emulator->SetConnections(test_support::TEscPosConnections::One);
    TPrinterUnderTest printer(TcpUri(*emulator));
    ASSERT_EQ(HealthText(printer.Printer.Probe()), "ready, online");
    // Another program's connection, served first and held.
    const auto other = app::OpenLink(ParsePrinterUri(TcpUri(*emulator)), {});
    ASSERT_TRUE(
        test_support::Within(10000, [&] { return emulator->Exchanges().Connections == 2; }));
    const TPrinterHealth held = printer.Printer.Probe();
    EXPECT_FALSE(held.Known) << HealthText(held);
    EXPECT_EQ(printer.Printer.LastStatus(), "online") << "unchanged";
    EXPECT_THROW(printer.Printer.Print(Receipt), app::EPrinterBusy);
    EXPECT_EQ(printer.Printer.LastStatus(), "online");
    EXPECT_TRUE(emulator->Documents().empty());
}

}  // namespace
