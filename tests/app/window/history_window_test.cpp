#include "app/history/history_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include "app/history/history_printers.h"
#include "app/printing/document_marks.h"
#include "app/printing/escpos_raster.h"
#include "app/printing/virtual_printers.h"
#include "tests/app/window/screen_fixture.h"
#include "tests/support/green_ink.h"

// The document history on the panel, on a real X server: the window it opens, the picture of a
// document and a copy printed by clicking.

namespace service_test {
namespace {

// The ops of a document as Ops gives those of a virtual printer's.
std::vector<std::string> OpTexts(const app::TPrintDocument& document) {
    std::vector<std::string> ops;
    for (const app::TPrintOp& op : document.Ops) {
        ops.push_back(std::to_string(op.X) + " " + std::to_string(op.Y) + " " +
                      std::to_string(op.Size) + " " + op.Text.toStdString());
    }
    return ops;
}

class HistoryWindowTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        InsertSettings();
        InsertSmallOrder();
        history = std::make_unique<app::TDocumentHistory>(
            stateDir.filePath(QStringLiteral("screen.history")),
            [this](const QString& warning) { errors.push_back(warning.toStdString()); });
        UsePrinters(std::make_unique<app::THistoryPrinters>(
            std::make_unique<app::TVirtualPrinters>(printersDir.path()), *history,
            std::vector<int>{}));
    }
    void TearDown() override {
        historyWindow.reset();
        ServiceTest::TearDown();
    }

    // The window and the history's window on the panel, the panel open.
    app::TForm1& Panel() {
        app::TForm1& window = Start();
        window.Pause = [](int) {};
        window.settings();
        historyWindow = std::make_unique<app::THistoryWindow>(
            *history, *printer,
            [this](const std::exception& error) { errors.push_back(error.what()); });
        historyWindow->AddToPanel(*window.GroupBox2);
        window.TrayIcon1Click();
        window.show();
        return window;
    }

    // The rows of the list, each "time | printer | title | document | order" without the time.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        QTreeWidget& list = *historyWindow->List;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            QStringList texts;
            for (int column = 1; column < list.columnCount(); ++column) {
                texts << list.topLevelItem(i)->text(column);
            }
            rows.push_back(texts.join(QStringLiteral(" | ")).toStdString());
        }
        return rows;
    }

    // What the service wrote into the database it may write to: the print jobs.
    std::u16string Jobs() {
        return Value(
            u"select concat((select count(*) from zakaz), '/', (select count(*) from podzakaz), "
            u"'/', (select count(*) from pay), '/', (select group_concat(concat_ws(':', id, type, "
            u"status, zakaz, ifnull(podzakaz, '-')) order by id) from print))");
    }
    // What the service keeps of each document of the jobs.
    std::u16string Delivered() {
        return Value(
            u"select group_concat(concat_ws(':', job, kind, printer, place, state, tries) order by "
            u"job, kind, printer, place) from vx26_delivery");
    }

    std::unique_ptr<app::TDocumentHistory> history;
    std::unique_ptr<app::THistoryWindow> historyWindow;
};

TEST_F(HistoryWindowTest, ThePanelOpensTheHistoryThatShowsADocumentAndPrintsItsCopyByClicking) {
    Execute(
        u"insert into print (id, type, status, zakaz, podzakaz) values (5, 'podzakaz', 'no', 12, "
        u"1), (6, 'zakaz_close', 'no', 12, null)");
    app::TForm1& window = Panel();
    window.Guarded([&] { window.check_print(); });
    window.Guarded([&] { window.check_print(); });
    ASSERT_EQ(errors, std::vector<std::string>{});
    ASSERT_EQ(history->Entries().size(), 4u);
    const std::u16string jobs = Jobs();
    const std::u16string delivered = Delivered();
    ASSERT_FALSE(delivered.empty());

    QTest::mouseClick(historyWindow->OpenButton, Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] { return historyWindow->isVisible(); }, 5000));
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "CONTROL (3 3-control) | Предчек не cвернутый | Чек (контроль) | 12",
                          "KASSA (0 0-kassa) | Предчек не cвернутый | Чек | 12",
                          "CONTROL (3 3-control) | Заказ | Заказ (контроль) | 12",
                          "KITCHEN (1 1-kitchen) | Заказ | Заказ | 12",
                      }));

    // The kitchen's ticket, as the kitchen's printer got it.
    QTreeWidgetItem* ticketRow = historyWindow->List->topLevelItem(3);
    QTest::mouseClick(historyWindow->List->viewport(), Qt::LeftButton, {},
                      historyWindow->List->visualItemRect(ticketRow).center());
    ASSERT_EQ(historyWindow->List->currentItem(), ticketRow);
    const app::TPrintDocument ticket = history->Entries().front().Document;
    EXPECT_EQ(Ops(Documents(QStringLiteral("1-kitchen")).front()), OpTexts(ticket));
    EXPECT_TRUE(historyWindow->Picture->pixmap().toImage().convertToFormat(
                    QImage::Format_Grayscale8) == app::RasterImage(ticket, 576));
    EXPECT_EQ(historyWindow->Printers->currentText(), "1 1-kitchen");

    // A copy on its own printer, then on one picked.
    QTest::mouseClick(historyWindow->PrintCopy, Qt::LeftButton);
    EXPECT_EQ(historyWindow->Status->text(), "Копия напечатана на 1 1-kitchen");
    historyWindow->Printers->setCurrentIndex(2);
    QTest::mouseClick(historyWindow->PrintCopy, Qt::LeftButton);
    EXPECT_EQ(historyWindow->Status->text(), "Копия напечатана на 2 2-bar");
    ASSERT_EQ(errors, std::vector<std::string>{});

    const app::TPrintDocument copy = app::WithMark(ticket, QStringLiteral("КОПИЯ"));
    const auto kitchen = Documents(QStringLiteral("1-kitchen"));
    ASSERT_EQ(kitchen.size(), 2u);
    const auto bar = Documents(QStringLiteral("2-bar"));
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(OpTexts(copy).front(), "0 0 12 КОПИЯ");
    for (const QJsonObject& printed : {kitchen[1], bar[0]}) {
        EXPECT_EQ(printed[QStringLiteral("title")].toString(), "Заказ");
        EXPECT_EQ(Ops(printed), OpTexts(copy));
    }
    // The copies are no job's documents and not new documents of the history.
    EXPECT_EQ(history->Entries().size(), 4u);
    EXPECT_EQ(Rows().size(), 4u);
    EXPECT_EQ(Jobs(), jobs);
    EXPECT_EQ(Delivered(), delivered);

    const QString output = QStringLiteral(VX26_TEST_OUTPUT);
    ASSERT_TRUE(QDir().mkpath(output));
    const QString picture = output + QStringLiteral("/history-window.png");
    ASSERT_TRUE(historyWindow->grab().save(picture));
    ASSERT_TRUE(window.grab().save(output + QStringLiteral("/panel.png")));
    RecordProperty("screenshot", picture.toStdString());
}

// A document whose printer is gone from the list after a restart still shows; its copy waits for
// a printer to be picked.
TEST_F(HistoryWindowTest, ACopyOfADocumentWhosePrinterIsGoneGoesWhereThePanelSays) {
    app::THistoryEntry gone;
    gone.Printer = 7;
    gone.PrinterName = "escpos://10.0.0.9";
    gone.Time = QDateTime::currentDateTime();
    gone.Document = {QStringLiteral("Заказ"), {{0, 0, 16, QStringLiteral("Кафе")}}, "BAR"};
    gone.Document.Description = {app::TDocumentKind::Ticket, "3", "11"};
    history->Add(gone);
    Panel();
    historyWindow->Open();
    ASSERT_EQ(Rows(), std::vector<std::string>{"BAR (7 escpos://10.0.0.9) | Заказ | Заказ | 11"});
    EXPECT_EQ(historyWindow->Printers->currentIndex(), -1);
    EXPECT_EQ(historyWindow->Status->text(),
              "Принтера escpos://10.0.0.9 больше нет: выберите принтер для копии");
    QTest::mouseClick(historyWindow->PrintCopy, Qt::LeftButton);
    EXPECT_EQ(historyWindow->Status->text(), "Выберите принтер для копии");
    EXPECT_EQ(DocumentCount(), 0);
    historyWindow->Printers->setCurrentIndex(0);
    QTest::mouseClick(historyWindow->PrintCopy, Qt::LeftButton);
    ASSERT_EQ(Documents(QStringLiteral("0-kassa")).size(), 1u);
    EXPECT_EQ(Ops(Documents(QStringLiteral("0-kassa")).front()),
              (std::vector<std::string>{"0 0 12 КОПИЯ", "0 40 16 Кафе"}));
    EXPECT_EQ(errors, std::vector<std::string>{});
}

// A printer's name reads as it is, markup and all, in the list and in what the window says of a
// copy.
TEST_F(HistoryWindowTest, PrintersNamesReadAsTheyAre) {
    const QString markup = QStringLiteral("<b style='color:green'>OK</b>");
    app::THistoryEntry gone;
    gone.Printer = 7;
    gone.PrinterName = markup;
    gone.Time = QDateTime::currentDateTime();
    gone.Document = {QStringLiteral("Заказ"), {{0, 0, 16, QStringLiteral("Кафе")}}, "BAR"};
    gone.Document.Description = {app::TDocumentKind::Ticket, "3", "11"};
    history->Add(gone);
    Panel();
    historyWindow->Open();
    ASSERT_EQ(Rows(), std::vector<std::string>{"BAR (7 " + markup.toStdString() +
                                               ") | Заказ | Заказ | 11"});
    EXPECT_EQ(historyWindow->Status->text(),
              QStringLiteral("Принтера ") + markup +
                  QStringLiteral(" больше нет: выберите принтер для копии"));
    EXPECT_EQ(historyWindow->Status->textFormat(), Qt::PlainText);
    QCoreApplication::processEvents();
    EXPECT_EQ(test_support::GreenInk(historyWindow->grab().toImage()), 0);
}

// A copy asked for while a document is being handed over fails as a test print does, and says so.
TEST_F(HistoryWindowTest, ACopyClickedWhileADocumentIsHandedOverFails) {
    Execute(
        u"insert into print (id, type, status, zakaz, podzakaz) values (5, 'podzakaz', 'no', "
        u"12, 1)");
    app::TForm1& window = Panel();
    window.Guarded([&] { window.check_print(); });
    historyWindow->Open();
    printer->ProcessEvents = [&] {
        printer->ProcessEvents = nullptr;
        QTest::mouseClick(historyWindow->PrintCopy, Qt::LeftButton);
    };
    window.Guarded([&] { window.Button2Click(); });
    EXPECT_EQ(errors, std::vector<std::string>{"Printing in progress"});
    EXPECT_EQ(historyWindow->Status->text(), "Копия не напечатана: Printing in progress");
    EXPECT_EQ(Documents(QStringLiteral("1-kitchen")).size(), 1u);
    EXPECT_EQ(Documents(QStringLiteral("2-bar")).size(), 1u) << "the test print came out";
}

// The queue line of a standby says which copy prints; it and the history's button stand clear of
// each other, within the panel.
TEST_F(HistoryWindowTest, TheStandbysQueueLineAndTheHistoryButtonStandClearOfEachOther) {
    app::TForm1& window = Panel();
    const auto other = AnotherCopy(QStringLiteral("kassa-2-long-host-name/1234567/0a1b2c3d"));
    ASSERT_TRUE(other->Hold());
    window.Guarded([&] { window.check_print(); });
    QLabel& line = *window.Label[6];
    EXPECT_EQ(line.text().toStdU16String(),
              u"Очередь печатает другая копия (kassa-2-long-host-name, pid 1234567)");
    const QRect lineArea(line.mapTo(&window, QPoint(0, 0)), line.size());
    const QPushButton& button = *historyWindow->OpenButton;
    const QRect buttonArea(button.mapTo(&window, QPoint(0, 0)), button.size());
    const QRect box(window.GroupBox2->pos(), window.GroupBox2->size());
    EXPECT_FALSE(lineArea.intersects(buttonArea));
    EXPECT_TRUE(box.contains(lineArea)) << lineArea.right() << " " << box.right();
    EXPECT_TRUE(box.contains(buttonArea));
    for (const QPushButton* other : {window.Button[5], window.Button[6], window.Button[7]}) {
        EXPECT_FALSE(
            QRect(other->mapTo(&window, QPoint(0, 0)), other->size()).intersects(buttonArea));
    }
}

}  // namespace
}  // namespace service_test
