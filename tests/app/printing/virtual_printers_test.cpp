/*
 * Tests TVirtualPrinters, which treats each subdirectory of a root directory as a printer and
 * writes each printed document into that directory as a numbered pair of JSON and PDF files. Each
 * test creates printer directories in a fresh temporary root through the fixture, builds the
 * printers from that root, prints, and reads back what was written: the file names and numbering,
 * the JSON fields, and the PDF's text and page size through the poppler tools. The list of
 * printers is read when TVirtualPrinters is built, so tests that remove or lock a directory
 * afterwards show how printing and Probe react to a list that no longer matches the disk. Tests
 * that need poppler tools skip when those tools are missing.
 */
#include "app/printing/virtual_printers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/printing/uri_printers.h"
#include "tests/app/printing/health_text.h"
#include "tests/app/printing/pdf_tools.h"
#include "tests/app/printing/qt_text.h"
#include "tests/support/raised_message.h"

namespace {

using app::EPrinter;
using app::TPrintDocument;
using app::TVirtualPrinters;
using test_support::RaisedMessage;

class VirtualPrinters : public testing::Test {
protected:
    // Every test writes under root, so a temporary directory that could not be created fails the
    // test at once.
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    QString Path(const QString& name) const { return root.filePath(name); }

    // Each listed file is created empty by opening it for writing; only its name matters, because
    // the numbering reads names and not contents.
    void MakePrinter(const QString& name, const QStringList& files = {}) {
        ASSERT_TRUE(QDir(root.path()).mkpath(name));
        for (const QString& file : files) {
            QFile touched(Path(name + "/" + file));
            ASSERT_TRUE(touched.open(QIODevice::WriteOnly));
        }
    }

    QStringList Files(const QString& printer) const {
        // QDir::Hidden is included so that a dot-file written next to the documents would also
        // show in the compared lists; QDir::Name gives a stable order.
        return QDir(Path(printer)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QJsonObject ReadJson(const QString& path) const {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        return json.object();
    }

    QTemporaryDir root;
};

// The first two texts share y = 0 and so belong on one line; the third is at y = 200 and in a
// larger size.
const TPrintDocument Receipt{"Заказ 5",
                             {{0, 0, 8, "Борщ"}, {300, 0, 8, "120.00"}, {10, 200, 12, "Total"}}};

TEST_F(VirtualPrinters, EverySubdirectoryIsAPrinterInByteOrder) {
    // Expected byte order: "B" (0x42) comes before "a" (0x61) and "b", and "ä" begins with the
    // UTF-8 byte 0xC3, which comes after all ASCII, giving B, a, b, ä.
    for (const char* name : {"b", "ä", "B", "a"}) {
        MakePrinter(name);
    }
    // A plain file in the root is not a printer and must not be listed.
    QFile file(Path("c.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));

    const TVirtualPrinters printers(root.path());
    EXPECT_EQ(printers.PrinterNames(), (std::vector<QString>{"B", "a", "b", "ä"}));
    EXPECT_EQ(printers.DefaultPrinter(), 0);

    // A root that does not exist gives an empty list and default -1 rather than an error.
    const TVirtualPrinters none(Path("missing"));
    EXPECT_TRUE(none.PrinterNames().empty());
    EXPECT_EQ(none.DefaultPrinter(), -1);
}

TEST_F(VirtualPrinters, TheDefaultIsTheFirstPrinter) {
    MakePrinter("kitchen");
    MakePrinter("bar");
    // No printer is chosen, so the document goes to the default, the first name in byte order:
    // "bar" before "kitchen".
    app::TPrinter printer(std::make_unique<TVirtualPrinters>(root.path()));
    printer.BeginDoc();
    printer.TextOut(0, 0, "x");
    printer.EndDoc();
    // Numbering starts at 000001 in an empty directory, and both files of one document carry the
    // same number.
    EXPECT_EQ(Files("bar"), (QStringList{"000001.json", "000001.pdf"}));
    EXPECT_TRUE(Files("kitchen").isEmpty());
}

TEST_F(VirtualPrinters, NumbersFollowTheHighestNumberedFile) {
    // Only six-digit names ending in .json or .pdf count. In the second case the highest number of
    // either kind, 7, gives 000008. In the third case 12.json, 000050.txt, 0000x9.json and
    // 000060.json.bak are all ignored, so 000002 leads to 000003.
    const struct {
        QStringList existing;
        QString next;
    } cases[] = {
        {{}, "000001"},
        {{"000007.json", "000003.pdf"}, "000008"},
        {{"000002.pdf", "notes.txt", "12.json", "000050.txt", "0000x9.json", "000060.json.bak"},
         "000003"},
    };
    // The directories are named "0", "1" and "2", and in byte order each name is also its index,
    // so Print(n - 1) reaches the directory just made.
    int n = 0;
    for (const auto& c : cases) {
        const QString name = QString::number(n++);
        MakePrinter(name, c.existing);
        TVirtualPrinters(root.path()).Print(n - 1, Receipt);
        // Existing files stay as they were; the new pair is added to them and sorted to match the
        // name order Files uses.
        QStringList expected = c.existing;
        expected << c.next + ".json" << c.next + ".pdf";
        expected.sort();
        EXPECT_EQ(Files(name), expected) << c.next.toStdString();
    }
}

TEST_F(VirtualPrinters, JsonDescribesTheDocumentInDrawingOrder) {
    MakePrinter("kitchen");
    TVirtualPrinters(root.path()).Print(0, Receipt);
    const QJsonObject json = ReadJson(Path("kitchen/000001.json"));

    // QJsonObject::keys is sorted, so this requires exactly these four keys and no other.
    EXPECT_EQ(json.keys(), (QStringList{"dpi", "ops", "printer", "title"}));
    EXPECT_EQ(json["printer"].toString(), "kitchen");
    EXPECT_EQ(json["title"].toString(), "Заказ 5");
    EXPECT_EQ(json["dpi"].toInt(), 203);
    const QJsonArray ops = json["ops"].toArray();
    ASSERT_EQ(ops.size(), qsizetype(Receipt.Ops.size()));
    for (qsizetype i = 0; i < ops.size(); ++i) {
        const QJsonObject op = ops[i].toObject();
        const app::TPrintOp& expected = Receipt.Ops[std::size_t(i)];
        EXPECT_EQ(op.keys(), (QStringList{"size", "text", "x", "y"}));
        // toInt(-1) reads a missing or non-integer field as -1, which no op here has, so a missing
        // field fails instead of passing as 0.
        EXPECT_EQ(op["x"].toInt(-1), expected.X);
        EXPECT_EQ(op["y"].toInt(-1), expected.Y);
        EXPECT_EQ(op["size"].toInt(-1), expected.Size);
        EXPECT_EQ(op["text"].toString(), expected.Text);
    }
}

TEST_F(VirtualPrinters, PdfShowsTheTextsInPlace) {
    MakePrinter("kitchen");
    TVirtualPrinters(root.path()).Print(0, Receipt);
    const std::optional<QString> text = test_support::PdfText(Path("kitchen/000001.pdf"));
    if (!text) {
        GTEST_SKIP() << "pdftotext is not installed (poppler-utils)";
    }
    // Texts on one y share a line in the layout, in x order; a greater y is a later line.
    QStringList lines;
    // Blank lines in pdftotext's output are dropped, and only lines with text are counted.
    for (const QString& line : text->split('\n')) {
        if (!line.trimmed().isEmpty()) {
            lines << line;
        }
    }
    ASSERT_EQ(lines.size(), 2) << text->toStdString();
    // The pattern accepts any run of spaces between the two texts, however wide the gap to x = 300
    // comes out in the layout.
    EXPECT_TRUE(lines[0].contains(QRegularExpression("Борщ +120\\.00"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1].trimmed(), "Total");
}

TEST_F(VirtualPrinters, PageIsReceiptWideAndAsLongAsItsTexts) {
    MakePrinter("kitchen");
    const TPrintDocument small{"small", {{0, 0, 8, "a"}}};
    const TPrintDocument tall{"tall", {{0, 1000, 8, "a"}, {0, 500, 30, "b"}}};
    const int tallHeight = TVirtualPrinters::PageHeight(tall);
    // A document whose texts end near the top still gets a page Dpi dots tall, one inch; the PDF
    // check below expects 72 points for it.
    EXPECT_EQ(TVirtualPrinters::PageHeight(small), TVirtualPrinters::Dpi);
    // 8 points at 203 dpi are about 23 dots; the font's line is a little more.
    EXPECT_GT(tallHeight, 1000 + 23);
    EXPECT_LT(tallHeight, 1000 + 40);

    TVirtualPrinters printers(root.path());
    printers.Print(0, small);
    printers.Print(0, tall);
    const auto smallSize = test_support::PdfPageSize(Path("kitchen/000001.pdf"));
    const auto tallSize = test_support::PdfPageSize(Path("kitchen/000002.pdf"));
    if (!smallSize || !tallSize) {
        GTEST_SKIP() << "pdfinfo is not installed (poppler-utils)";
    }
    // At 72 points per inch, the 576-dot width comes to 576 × 72 / 203 ≈ 204.3 points.
    const double dotsToPoints = 72.0 / TVirtualPrinters::Dpi;
    EXPECT_NEAR(smallSize->width(), 576 * dotsToPoints, 0.5);
    EXPECT_NEAR(smallSize->height(), 72, 0.5);
    EXPECT_NEAR(tallSize->width(), 576 * dotsToPoints, 0.5);
    EXPECT_NEAR(tallSize->height(), tallHeight * dotsToPoints, 0.5);
}

// A failure names the path; before the PDF nothing of the document exists, while a JSON that
// fails after it leaves a document that may be taken for printed.
TEST_F(VirtualPrinters, WriteFailuresNameThePath) {
    // In byte order these are blocked 0, gone 1 and half 2. gone is removed only after the list
    // has been read, and a directory placed where a document file would go makes the write there
    // fail.
    MakePrinter("gone");
    MakePrinter("blocked");
    MakePrinter("half");
    ASSERT_TRUE(QDir(Path("blocked")).mkdir("000001.pdf"));
    ASSERT_TRUE(QDir(Path("half")).mkdir("000001.json"));
    TVirtualPrinters printers(root.path());
    ASSERT_TRUE(QDir(Path("gone")).removeRecursively());

    const struct {
        int index;
        QString path;
        bool uncertain;
    } cases[] = {{1, Path("gone"), false},
                 {0, Path("blocked/000001.pdf"), false},
                 {2, Path("half/000001.json"), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        bool uncertain = false;
        // The inner catch only records that the error was EPrintUncertain and throws it on, so
        // RaisedMessage still receives the message.
        const std::string message = RaisedMessage<EPrinter>([&] {
            try {
                printers.Print(c.index, Receipt);
            } catch (const app::EPrintUncertain&) {
                uncertain = true;
                throw;
            }
        });
        EXPECT_NE(message.find(c.path.toStdString()), std::string::npos) << message;
        EXPECT_EQ(uncertain, c.uncertain);
    }
    // Files lists files only, so the obstacle directories do not appear. blocked keeps nothing
    // because its PDF failed first; half keeps its PDF because the JSON failed after it.
    EXPECT_EQ(Files("blocked"), QStringList{});
    EXPECT_EQ(Files("half"), QStringList{"000001.pdf"});
    // Index 3 is past the three printers and is refused without touching any directory.
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { printers.Print(3, Receipt); }),
              "Printer index out of range");
}

// A printer whose directory went away (or cannot be written) after the list was read is not
// ready, whether it is one of a printers directory or named by a virtual: URI.
TEST_F(VirtualPrinters, ProbeFindsWhetherThePrintersDirectoryTakesDocuments) {
    MakePrinter("bar");
    MakePrinter("kitchen");
    MakePrinter("locked");
    const TVirtualPrinters printers(root.path());
    std::vector<std::unique_ptr<app::TPrinterDevice>> devices;
    for (const char* name : {"bar", "kitchen", "locked"}) {
        devices.push_back(
            app::MakePrinterDevice(app::ParsePrinterUri("virtual:" + Path(name)), {}));
    }
    // TUriPrinters built from the three virtual: URIs has the same indexes 0 to 2 as the directory
    // printers, so each case checks both.
    const app::TUriPrinters named(std::move(devices));
    ASSERT_TRUE(QDir(Path("kitchen")).removeRecursively());
    // Permissions do not hold back a privileged user.
    const bool lockable = geteuid() != 0;
    // Read and execute without write leave the directory listable but not writable for its owner.
    ASSERT_TRUE(QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::ExeOwner));

    const std::string locked = lockable ? "not ready, directory not writable" : "ready, ready";
    const struct {
        int index;
        std::string health;
    } cases[] = {
        {0, "ready, ready"},
        {1, "not ready, directory missing"},
        {2, locked},
        {3, "not ready, no such printer"},
        {-1, "not ready, no such printer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HealthText(printers.Probe(c.index)), c.health) << c.index;
        EXPECT_EQ(HealthText(named.Probe(c.index)), c.health) << c.index;
    }
    // Write permission is given back before the fixture's temporary root is removed.
    ASSERT_TRUE(QFile::setPermissions(Path("locked"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

}  // namespace
