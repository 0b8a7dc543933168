// Prints through a real CUPS queue whose device is a file; scripts/cups-sandbox provides one.
#include "app/printing/system_printers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <optional>

#include "app/printing/cups_queue.h"
#include "app/printing/uri_printers.h"
#include "tests/app/printing/health_text.h"
#include "tests/app/printing/pdf_tools.h"
#include "tests/app/printing/qt_text.h"
#include "tests/support/cups_test_queue.h"

// libcups (2.4) keeps a few strings of the PPD cache that Qt's print plugin has it build for each
// QPrinter; the leak checker would fail every run on them.
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker calls this hook at start-up and reads one suppression pattern per line, so
    // only leaks with the named frame in their stack are ignored and any other leak still fails
    // the run.
    return "leak:_ppdCacheCreateWithPPD\n";
}

namespace {

class SystemPrinters : public testing::Test {
protected:
    void SetUp() override {
        // Both variables must be set for any test of this fixture to run; after a skip the
        // fixture's fields stay empty.
        if (qEnvironmentVariableIsEmpty("CUPS_SERVER") ||
            qEnvironmentVariableIsEmpty("TEST_CUPS_QUEUE")) {
            GTEST_SKIP()
                << "CUPS_SERVER and TEST_CUPS_QUEUE are not set "
                   "(run scripts/cups-sandbox start; eval \"$(scripts/cups-sandbox env)\")";
        }
        queue = qEnvironmentVariable("TEST_CUPS_QUEUE");
        // The output file may be unset here; only SystemPrinterOutput, whose tests read it,
        // requires it.
        output = qEnvironmentVariable("TEST_CUPS_OUTPUT");
    }

    QString queue;
    QString output;
};

// Tests that read what the queue printed.
class SystemPrinterOutput : public SystemPrinters {
protected:
    void SetUp() override {
        SystemPrinters::SetUp();
        // GTEST_SKIP only returns from the base SetUp, so this SetUp has to stop itself or it
        // would go on with an empty queue name.
        if (IsSkipped()) {
            return;
        }
        if (output.isEmpty()) {
            GTEST_SKIP() << "TEST_CUPS_OUTPUT (the queue's output file) is not set";
        }
        // A result that is empty when the tool cannot be run makes "-v" a probe for whether
        // pdftotext exists at all.
        if (!test_support::RunTool("pdftotext", {"-v"})) {
            GTEST_SKIP() << "pdftotext is not installed (poppler-utils)";
        }
    }
};

TEST_F(SystemPrinters, TheQueueIsListedAsTheDefault) {
    const app::TSystemPrinters printers;
    const std::vector<QString> names = printers.PrinterNames();
    const auto found = std::find(names.begin(), names.end(), queue);
    ASSERT_NE(found, names.end());
    // DefaultPrinter is an index into the same list PrinterNames returns, so the queue's position
    // in that list is what it must equal.
    EXPECT_EQ(printers.DefaultPrinter(), int(found - names.begin()));
}

TEST_F(SystemPrinterOutput, PrintedTextsReachTheQueue) {
    // Removing the output first means the wait below can only find this test's job, not a file
    // left by an earlier run.
    QFile::remove(output);
    ASSERT_FALSE(QFileInfo::exists(output)) << output.toStdString();

    app::TPrinter printer(std::make_unique<app::TSystemPrinters>());
    printer.Title = "vx26 system printer test";
    printer.BeginDoc();
    printer.TextOut(0, 0, "Borscht 120.00");
    // The font size changes between the two texts, and the second is Cyrillic, so both a size
    // change and non-Latin text have to reach the PDF.
    printer.SetFontSize(12);
    printer.TextOut(0, 100, "Борщ с пампушками");
    printer.EndDoc();

    // The wait is keyed on a word of the last text drawn; the checks below then look for both
    // texts in the text that was read.
    const std::optional<QString> text = test_support::WaitForPdfText(output, "пампушками");
    ASSERT_TRUE(text) << "no PDF with the printed text at " << output.toStdString();
    EXPECT_TRUE(text->contains("Borscht 120.00")) << text->toStdString();
    EXPECT_TRUE(text->contains("Борщ с пампушками")) << text->toStdString();
}

// The first word's box, in points from the page's top-left corner, as pdftotext -bbox reads it.
std::optional<QRectF> FirstWordBox(const QString& path) {
    // With -bbox, pdftotext writes an HTML page with one word element per word and its box in
    // points; "-" sends it to standard output.
    const auto run = test_support::RunTool("pdftotext", {"-bbox", path, "-"});
    if (!run || !run->succeeded) {
        return std::nullopt;
    }
    // The pattern is compiled once per process; match() returns the first word element, so for
    // xMin="36" yMin="40.5" xMax="80" yMax="52" the box runs from (36, 40.5) to (80, 52).
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                       "yMax=\"([0-9.]+)\">"));
    const QRegularExpressionMatch match = word.match(run->output);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return QRectF(QPointF(match.captured(1).toDouble(), match.captured(2).toDouble()),
                  QPointF(match.captured(3).toDouble(), match.captured(4).toDouble()));
}

// A printer cannot draw in its margins: (0, 0) is the corner of the printable area.
TEST_F(SystemPrinterOutput, TextsStartAtTheCornerOfThePrintableArea) {
    // The page layout that Qt reports for the queue gives the margins in points, the unit
    // pdftotext uses, so they compare directly with the word's box.
    const QMarginsF margins = QPrinter(QPrinterInfo::printerInfo(queue), QPrinter::HighResolution)
                                  .pageLayout()
                                  .margins(QPageLayout::Point);
    // With margins under 5 points, text drawn at the paper's edge and text drawn at the printable
    // corner would fall within the same tolerances below.
    ASSERT_GT(margins.left(), 5) << "the queue's page has no margins to test with";
    QFile::remove(output);
    // One 10-point text at (0, 0) is printed through TCupsQueue on the test queue.
    app::TCupsQueue(queue, queue)
        .Print({QStringLiteral("corner"), {{0, 0, 10, QStringLiteral("Corner")}}});
    ASSERT_TRUE(test_support::WaitForPdfText(output, QStringLiteral("Corner")));
    const std::optional<QRectF> box = FirstWordBox(output);
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->left(), margins.left(), 3);
    EXPECT_NEAR(box->top(), margins.top(), 5);
}

// Stops the test queue as an administrator's cupsdisable does, and starts it again when it ends.
class TStoppedQueue {
public:
    // A failed cupsdisable only records a failure; the test goes on, and its state checks then
    // show what went wrong.
    explicit TStoppedQueue(const QString& queue) : FQueue(queue) {
        const auto run = test_support::RunTool("cupsdisable", {FQueue});
        EXPECT_TRUE(run && run->succeeded) << (run ? run->errors.toStdString() : "no cupsdisable");
    }
    // The destructor enables the queue again even when an assertion inside the block ended the
    // test, so later tests find it accepting jobs.
    ~TStoppedQueue() {
        const auto run = test_support::RunTool("cupsenable", {FQueue});
        EXPECT_TRUE(run && run->succeeded) << (run ? run->errors.toStdString() : "no cupsenable");
    }

private:
    QString FQueue;
};

// The queue's state as the spooler reports it, for the system's printer list and for a queue
// named by its URI alike.
TEST_F(SystemPrinters, ProbeReadsTheQueuesState) {
    const app::TSystemPrinters printers;
    const std::vector<QString> names = printers.PrinterNames();
    // A queue that is not in the list gives names.size(), which the next assertion rejects.
    const int index = int(std::find(names.begin(), names.end(), queue) - names.begin());
    ASSERT_LT(std::size_t(index), names.size());
    const std::unique_ptr<app::TPrinterDevice> device =
        app::MakePrinterDevice(app::ParsePrinterUri(QStringLiteral("cups:") + queue), {});
    // A job of an earlier test may still be on its way out.
    const auto ready = [](const app::TPrinterHealth& health) {
        return HealthText(health) == "ready, idle" || HealthText(health) == "ready, printing";
    };
    // The printer list, reached by index, and the device built from a cups: URI must read the same
    // spooler state.
    EXPECT_PRED1(ready, printers.Probe(index));
    EXPECT_PRED1(ready, device->Probe());
    {
        // The queue is stopped only for this block; when the block ends, the destructor starts it
        // again, so the checks after it expect it ready.
        const TStoppedQueue stopped(queue);
        EXPECT_EQ(HealthText(printers.Probe(index)), "not ready, stopped: Paused");
        EXPECT_EQ(HealthText(device->Probe()), "not ready, stopped: Paused");
    }
    EXPECT_PRED1(ready, printers.Probe(index));
    EXPECT_PRED1(ready, device->Probe());

    const std::unique_ptr<app::TPrinterDevice> missing =
        app::MakePrinterDevice(app::ParsePrinterUri(QStringLiteral("cups:vx26-no-such-queue")), {});
    EXPECT_EQ(HealthText(missing->Probe()), "not ready, no such queue");
    // An index one past the end and -1 both report "no such printer" instead of failing.
    EXPECT_EQ(HealthText(printers.Probe(int(names.size()))), "not ready, no such printer");
    EXPECT_EQ(HealthText(printers.Probe(-1)), "not ready, no such printer");
}

TEST_F(SystemPrinterOutput, AQueueNamedByItsUriPrintsToo) {
    QFile::remove(output);
    const std::unique_ptr<app::TPrinterDevice> device =
        app::MakePrinterDevice(app::ParsePrinterUri(QStringLiteral("cups:") + queue), {});
    // The device's name is the URI as it was given, with its cups: prefix.
    EXPECT_EQ(device->Name(), QStringLiteral("cups:") + queue);
    device->Print({QStringLiteral("vx26 queue by URI"), {{0, 0, 10, QStringLiteral("Плов 2600")}}});
    const std::optional<QString> text =
        test_support::WaitForPdfText(output, QStringLiteral("Плов 2600"));
    EXPECT_TRUE(text) << "no PDF with the printed text at " << output.toStdString();
}

}  // namespace
