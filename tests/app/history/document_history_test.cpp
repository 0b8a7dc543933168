#include "app/history/document_history.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "app/history/history_printers.h"
#include "tests/support/file_contents.h"

namespace {

using app::TDocumentHistory;
using app::THistoryEntry;
using app::TPrintDocument;
using K = app::TDocumentKind;

// A document of the n-th job: a ticket, or every other one a paid closing receipt that came out
// on a backup as a repeat, so that each field is something else from one entry to the next.
THistoryEntry Entry(int n) {
    THistoryEntry entry;
    entry.Time = QDateTime::fromMSecsSinceEpoch(1765375509000 + n * 1500);
    entry.Printer = n % 4;
    entry.PrinterName = QStringLiteral("escpos://10.0.0.%1:9100").arg(n % 4);
    entry.Width = n % 2 == 0 ? 576 : 384;
    TPrintDocument& document = entry.Document;
    document.Title = n % 2 == 0 ? QStringLiteral("Заказ") : QStringLiteral("Предчек не cвернутый");
    document.LogicalPrinter = n % 2 == 0 ? QStringLiteral("KITCHEN") : QStringLiteral("KASSA");
    document.Description = {n % 2 == 0 ? K::Ticket : K::ClosingReceipt, QString::number(n),
                            QString::number(100 + n)};
    if (n % 2 == 1) {
        document.Description.PaymentTypes = {1, n, -1};
        document.Description.Repeat = true;
        document.Description.Backup = true;
    }
    document.Ops = {{0, 0, 12, QStringLiteral("ПОВТОР")},
                    {40, 40, 16, QStringLiteral("Кафе «Самал» %1").arg(n)},
                    {500, 390, 12, QString::number(n)},
                    {-3, 1200, 7, QStringLiteral("\"quoted\"\ttab\\")}};
    return entry;
}

void ExpectSame(const THistoryEntry& got, const THistoryEntry& expected, std::int64_t number) {
    EXPECT_EQ(got.Number, number);
    EXPECT_EQ(got.Time, expected.Time);
    EXPECT_EQ(got.Printer, expected.Printer);
    EXPECT_EQ(got.PrinterName, expected.PrinterName);
    EXPECT_EQ(got.Width, expected.Width);
    EXPECT_EQ(got.Document.Title, expected.Document.Title);
    EXPECT_EQ(got.Document.LogicalPrinter, expected.Document.LogicalPrinter);
    EXPECT_EQ(got.Document.Description, expected.Document.Description);
    EXPECT_EQ(got.Document.Ops, expected.Document.Ops);
}

class DocumentHistoryTest : public ::testing::Test {
protected:
    // A history over the file, keeping its warnings.
    std::unique_ptr<TDocumentHistory> Open() {
        return std::make_unique<TDocumentHistory>(
            path, [this](const QString& warning) { warnings.push_back(warning.toStdString()); });
    }
    QByteArray Content() const { return test_support::FileContent(path); }
    void Rewrite(const QByteArray& content) const { test_support::Overwrite(path, content); }

    QTemporaryDir directory;
    // In a directory still to be made, as on a first start.
    const QString path = directory.filePath(QStringLiteral("state/vx26/screen@localhost:3306"));
    std::vector<std::string> warnings;
};

// The last 50 documents, oldest first, read back whole by the history of a service started anew,
// which numbers on from them.
TEST_F(DocumentHistoryTest, KeepsTheLastFiftyAcrossARestart) {
    auto history = Open();
    EXPECT_TRUE(history->Entries().empty());
    int changes = 0;
    history->Changed = [&] { ++changes; };
    for (int n = 1; n <= 53; ++n) {
        history->Add(Entry(n));
    }
    EXPECT_EQ(changes, 53);
    ASSERT_EQ(history->Entries().size(), TDocumentHistory::Capacity);
    EXPECT_EQ(history->Find(3), nullptr);
    ASSERT_NE(history->Find(4), nullptr);
    EXPECT_EQ(history->Find(4)->Document.Description.Job, "4");

    history.reset();
    auto restarted = Open();
    ASSERT_EQ(restarted->Entries().size(), TDocumentHistory::Capacity);
    for (std::size_t i = 0; i < TDocumentHistory::Capacity; ++i) {
        SCOPED_TRACE(i);
        ExpectSame(restarted->Entries()[i], Entry(int(i) + 4), std::int64_t(i) + 4);
    }
    restarted->Add(Entry(54));
    EXPECT_EQ(restarted->Entries().back().Number, 54);
    EXPECT_EQ(restarted->Entries().front().Number, 5);
    EXPECT_EQ(warnings, std::vector<std::string>{});
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions{});
}

// A file damaged in any way is read for the entries that are whole, with a warning; never an
// error. A crash in the middle of writing it leaves the file as it was before.
TEST_F(DocumentHistoryTest, ADamagedFileIsReadForWhatIsWhole) {
    {
        auto history = Open();
        for (int n = 1; n <= 3; ++n) {
            history->Add(Entry(n));
        }
    }
    const QByteArray whole = Content();
    const QList<QByteArray> lines = whole.split('\n');
    ASSERT_EQ(lines.size(), 4);  // three and the empty rest after the last line break
    QByteArray badOp = lines[1];
    badOp.replace("[500,390,12,", "[500,390,0,");
    QByteArray unknownKind = lines[1];
    unknownKind.replace("\"kind\":\"ticket\"", "\"kind\":\"menu\"");
    const struct {
        const char* what;
        QByteArray content;
        std::vector<std::int64_t> numbers;
        bool warned;
    } cases[] = {
        {"the last line cut short", whole.left(whole.size() - 40), {1, 2}, true},
        {"without its last line break", whole.chopped(1), {1, 2, 3}, false},
        {"a line of garbage", lines[0] + "\n\x01\xff{[\n" + lines[2] + "\n", {1, 3}, true},
        {"an op that is no text", lines[0] + "\n" + badOp + "\n" + lines[2] + "\n", {1, 3}, true},
        {"a kind unknown", unknownKind + "\n" + lines[2] + "\n", {3}, true},
        {"not JSON at all", QByteArray(5000, '\x7f'), {}, true},
        {"an array", "[1, 2, 3]\n", {}, true},
        {"empty", "", {}, false},
        {"blank lines", "\n\n" + whole + "\n\n", {1, 2, 3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rewrite(c.content);
        warnings.clear();
        auto history = Open();
        std::vector<std::int64_t> numbers;
        for (const THistoryEntry& entry : history->Entries()) {
            numbers.push_back(entry.Number);
        }
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(!warnings.empty(), c.warned);
        history->Add(Entry(9));
        EXPECT_EQ(history->Entries().back().Number, c.numbers.empty() ? 1 : c.numbers.back() + 1);
    }

    // A crash while the file was written anew leaves the new one unfinished beside it.
    Rewrite(whole);
    QFile unfinished(path + QStringLiteral(".new"));
    ASSERT_TRUE(unfinished.open(QIODevice::WriteOnly));
    unfinished.write(whole.left(100));
    unfinished.close();
    warnings.clear();
    auto history = Open();
    EXPECT_EQ(history->Entries().size(), 3u);
    EXPECT_EQ(warnings, std::vector<std::string>{});
    history->Add(Entry(4));
    EXPECT_EQ(Open()->Entries().size(), 4u);
}

// A history that cannot be written keeps its documents for the run and says so once; once it can
// be written again the file holds them all, and the next failure is said again.
TEST_F(DocumentHistoryTest, AFileThatCannotBeWrittenIsToldOnceAndStopsNothing) {
    const QString blocked = directory.filePath(QStringLiteral("state"));
    ASSERT_TRUE(QFile(blocked).open(QIODevice::WriteOnly));  // a file where the directory goes
    auto history = Open();
    history->Add(Entry(1));
    history->Add(Entry(2));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "cannot write the document history " + path.toStdString() +
                               ": Not a directory; it is kept until the service ends");
    EXPECT_EQ(history->Entries().size(), 2u);

    ASSERT_TRUE(QFile::remove(blocked));
    history->Add(Entry(3));
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(Open()->Entries().size(), 3u);

    ASSERT_TRUE(QDir(directory.path()).rename(QStringLiteral("state"), QStringLiteral("moved")));
    ASSERT_TRUE(QFile(blocked).open(QIODevice::WriteOnly));
    history->Add(Entry(4));
    EXPECT_EQ(warnings.size(), 2u);
}

// Keeps what reaches it; can fail on demand.
class TPaper final : public app::TPrinterBackend {
public:
    std::vector<QString> PrinterNames() const override { return {"virtual:kassa", "cups:bar"}; }
    int DefaultPrinter() const override { return 0; }
    void Print(int, const TPrintDocument&) override {
        if (Fail) {
            throw app::EPrinter("out of paper");
        }
    }
    bool Fail = false;
};

// What a printer took goes into the history with the time, the printer and its paper's width,
// once it counts as delivered (the printer object says so as soon as it printed; the delivery
// once its record holds the document); a document that did not come out, and a copy from the
// panel, do not.
TEST_F(DocumentHistoryTest, ThePrintersAddWhatCameOutAndNoCopies) {
    TDocumentHistory history(path, nullptr);
    auto paper = std::make_unique<TPaper>();
    TPaper& backend = *paper;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1765375509000);
    auto recording = std::make_unique<app::THistoryPrinters>(
        std::move(paper), history, std::vector<int>{576, 384}, [&] { return now; });
    app::THistoryPrinters& printers = *recording;
    const TPrintDocument receipt = Entry(1).Document;
    printers.Print(1, receipt);
    EXPECT_TRUE(history.Entries().empty()) << "printed, not yet delivered";
    app::TPrinter printer(std::move(recording));
    printer.SetPrinterIndex(1);
    printer.PrintDocument(receipt);
    TPrintDocument copy = receipt;
    copy.Description.Copy = true;
    printer.SetPrinterIndex(0);
    printer.PrintDocument(copy);
    backend.Fail = true;
    EXPECT_THROW(printer.PrintDocument(receipt), app::EPrinter);

    ASSERT_EQ(history.Entries().size(), 1u);
    THistoryEntry expected;
    expected.Time = now;
    expected.Printer = 1;
    expected.PrinterName = "cups:bar";
    expected.Width = 384;
    expected.Document = receipt;
    ExpectSame(history.Entries()[0], expected, 1);
}

}  // namespace
