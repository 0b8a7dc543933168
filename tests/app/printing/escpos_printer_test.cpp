#include "app/printing/escpos_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/printing/escpos_raster.h"
#include "tests/app/printing/qt_text.h"
#include "tests/support/escpos_emulator.h"
#include "tests/support/raised_message.h"

namespace {

using namespace std::chrono_literals;
using app::EPrinter;
using app::ParsePrinterUri;
using app::RasterImage;
using app::TEscPosLimits;
using app::TEscPosPrinter;
using app::TPrintDocument;
using test_support::RaisedMessage;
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

    // What the print raised, "(nothing)" when it printed.
    std::string Print(const TPrintDocument& document) {
        return RaisedMessage<EPrinter>([&] { Printer.Print(document); });
    }
    std::string Failure(const char* cause) const { return Uri.toStdString() + ": " + cause; }

    QString Uri;
    std::vector<QString> Warnings;
    TEscPosPrinter Printer;
};

std::vector<std::string> Without(std::vector<std::string> commands, const std::string& prefix) {
    std::erase_if(commands, [&](const std::string& line) { return line.starts_with(prefix); });
    return commands;
}

// The status queries the emulator got, "status N", those outside documents first: before
// printing and, after a cut, after it; without a cut the last lies inside the document.
std::vector<std::string> StatusQueries(const TEscPosEmulator& emulator) {
    std::vector<std::string> lines = emulator.CommandsOutsideDocuments();
    for (const TEscPosReceived& document : emulator.Documents()) {
        lines.insert(lines.end(), document.Commands.begin(), document.Commands.end());
    }
    std::vector<std::string> queries;
    for (const std::string& line : lines) {
        if (line.starts_with("status ")) {
            queries.push_back(line.substr(0, 8));
        }
    }
    return queries;
}

// The emulator logs a query just after answering it, so the last may still be on its way when
// the print returns.
std::vector<std::string> StatusQueries(const TEscPosEmulator& emulator, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + Arrival;
    std::vector<std::string> queries = StatusQueries(emulator);
    while (queries.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        queries = StatusQueries(emulator);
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
        const std::vector<std::string> commands = Without(document.Commands, "status ");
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

TEST(EscPosPrinter, FailsWithinItsLimitsWhenThePrinterMisbehaves) {
    const struct {
        TEscPosFault Fault;
        QString Parameters;
        TEscPosLimits Limits;
        const char* Failure;
        const char* Status;
    } cases[] = {
        {TEscPosFault::RefuseConnections,
         "",
         {},
         "cannot connect: Connection refused",
         "unreachable"},
        {TEscPosFault::Unreachable,
         "",
         {.Connect = 100ms},
         "cannot connect: no answer within 100 ms",
         "unreachable"},
        {TEscPosFault::NoStatusAnswers,
         "",
         {.StatusAnswer = 150ms},
         "no status answer within 150 ms",
         "no answer"},
        {TEscPosFault::NeverRead,
         "",
         {.StatusAnswer = 150ms},
         "no status answer within 150 ms",
         "no answer"},
        {TEscPosFault::NeverRead,
         "status=off",
         {.WriteStall = 200ms},
         "write stalled for 200 ms",
         "no answer"},
        {TEscPosFault::CloseMidDocument, "", {}, "connection closed", "unreachable"},
        {TEscPosFault::CloseMidDocument, "status=off", {}, "connection closed", "unreachable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Failure) + " " + c.Parameters.toStdString());
        const auto emulator = TEscPosEmulator::OnTcp();
        emulator->SetFault(c.Fault);
        TPrinterUnderTest printer(TcpUri(*emulator, c.Parameters), c.Limits);
        EXPECT_EQ(printer.Print(Long), printer.Failure(c.Failure));
        EXPECT_EQ(printer.Printer.LastStatus(), c.Status);

        // Nothing of the failed document stays behind to spoil the next one.
        emulator->SetFault(TEscPosFault::None);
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

}  // namespace
