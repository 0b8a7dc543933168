#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <iostream>
#include <sstream>

#include "app/delivery/printer_notices.h"
#include "app/logs/error_report.h"
#include "tests/app/window/screen_fixture.h"
#include "tests/support/green_ink.h"

namespace service_test {
namespace {

// The error boxes on the screen: the program's own report opens them.
std::vector<QMessageBox*> OpenBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

// A lost connection opens a box in the middle of a queue check; while it stays open, both
// countdowns go on, the next check reconnects and a job added meanwhile is printed.
TEST_F(ScreenTest, AnErrorBoxLeavesTheTimersTickingAndTheQueuePrinting) {
    InsertSettings();
    Execute(u"update settings set value='1' where name='printer_timer'");
    InsertSmallOrder();
    app::TErrorReport report(std::cerr, app::MakeMessageBox);
    onError = [&](const std::exception& error) { report.Report(error); };
    app::TForm1& window = Start();
    window.Pause = [](int) {};
    window.settings();
    data_access::TUniQuery& query = window.Query(2);
    query.SQL().Clear();
    query.SQL().Add(u"select connection_id() as value");
    query.Open();
    Execute(u"kill " + window.Memo(app::TMemo::SettingsValue));
    // The next tick of Timer2 checks the queue and meets the lost connection; Timer1 stays away.
    window.tm = 1000;
    window.tmr = 1;
    // A box that held the event loop (the fault this test is for) is closed after a while, so
    // that the test fails rather than hangs.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        for (QMessageBox* box : OpenBoxes()) {
            box->done(QMessageBox::Ok);
        }
    });
    watchdog.start(45000);

    ASSERT_TRUE(RunUntil([] { return !OpenBoxes().empty(); }, 15000))
        << testing::PrintToString(errors);
    QMessageBox* box = OpenBoxes().front();
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Lost connection")))
        << box->text().toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), box);
    const int tm = window.tm;

    Execute(
        u"insert into print (id, type, status, zakaz, podzakaz) values (9, 'podzakaz', 'no', 12, "
        u"1)");
    EXPECT_TRUE(
        RunUntil([&] { return Value(u"select status from print where id=9") == u"yes"; }, 30000));
    EXPECT_EQ(Documents(QStringLiteral("1-kitchen")).size(), 1u);
    EXPECT_EQ(OpenBoxes(), std::vector<QMessageBox*>{box}) << "one box, still open";
    EXPECT_LT(window.tm, tm) << "Timer1 went on counting";
    EXPECT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
    box->done(QMessageBox::Ok);
    EXPECT_TRUE(OpenBoxes().empty());
}

// A text as a printers row, a setting or a copy's host name may hold it: shown as rich text, it
// reads as a green "OK".
const QString Markup = QStringLiteral("<b style=\"color:green\">OK</b>");

// Texts from the database and from printers read on the panel as they are, markup and all: the
// settings' labels, the queue line naming the copy that prints, the printer notice at its foot.
TEST_F(ScreenTest, ThePanelShowsTextsFromTheDatabaseAndPrintersAsTheyAre) {
    InsertSettings();
    Execute(u"update settings set value='" + Markup.toStdU16String() +
            u"' where name in ('oragnization', 'printer_total')");
    app::TForm1& window = Start();
    window.settings();
    // A host name can hold no '/', which ends it in a copy's name.
    const auto other = AnotherCopy(QStringLiteral("<font color=green>pc2/4121/0a1b"));
    ASSERT_TRUE(other->Hold());
    window.Guarded([&] { window.check_print(); });
    std::ostringstream log;
    app::TPrinterNotices notices(window, window.TrayIcon1, log);
    notices.Tell({true, Markup + QStringLiteral(" (escpos://10.0.0.6)"),
                  QStringLiteral("<i>paper end</i>"), 3});
    window.TrayIcon1Click();
    window.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(window.Label[0]->text(), Markup);
    EXPECT_EQ(window.Label[3]->text(), QStringLiteral("Сворачивание позиций: ") + Markup);
    EXPECT_EQ(window.Label[6]->text(),
              QStringLiteral("Очередь печатает другая копия (<font color=green>pc2, pid 4121)"));
    std::vector<QLabel*> lines(window.Label.begin(), window.Label.end());
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text() == notices.Line()) {
            lines.push_back(label);
        }
    }
    ASSERT_EQ(lines.size(), 8u) << "the labels and the notice's line";
    EXPECT_TRUE(lines.back()->text().endsWith(
        Markup + QStringLiteral(" (escpos://10.0.0.6): <i>paper end</i>; 3 documents wait for it")))
        << lines.back()->text().toStdString();
    for (const QLabel* line : lines) {
        EXPECT_EQ(line->textFormat(), Qt::PlainText) << line->text().toStdString();
    }
    EXPECT_EQ(test_support::GreenInk(window.grab().toImage()), 0);
}

// An error's text, which may hold a printer's name or a server's message, reads in the box as it
// is.
TEST_F(ScreenTest, TheErrorBoxShowsTheErrorAsItIs) {
    app::TErrorReport report(std::cerr, app::MakeMessageBox);
    const QString text = QStringLiteral("job 812 (predcheck, order 999999), printer ") + Markup +
                         QStringLiteral(", port 1: paper end");
    report.Report(std::runtime_error(text.toStdString()));
    ASSERT_TRUE(RunUntil([] { return !OpenBoxes().empty(); }, 5000));
    QMessageBox* box = OpenBoxes().front();
    EXPECT_EQ(box->text(), text);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    QCoreApplication::processEvents();
    EXPECT_EQ(test_support::GreenInk(box->grab().toImage()), 0);
    box->done(QMessageBox::Ok);
}

// The rows of the image, within the rectangle, that hold a pixel darker than mid grey: text.
std::vector<int> InkRows(const QImage& image, const QRect& area) {
    std::vector<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 100) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

// Each group box's caption stands clear: no line runs through it (its frame, or the bottom of
// the box above), and its text ends above the text of the box's first row of controls.
TEST_F(ScreenTest, ThePanelsCaptionsStandClearOfFramesAndControls) {
    InsertSettings();
    app::TForm1& window = Start();
    window.settings();
    window.TrayIcon1Click();
    window.show();
    QCoreApplication::processEvents();
    const QImage panel = window.grab().toImage();
    const struct {
        QGroupBox* box;
        QWidget* first;
    } boxes[] = {{window.GroupBox1, window.Button[0]}, {window.GroupBox2, window.Label[0]}};
    for (const auto& [box, first] : boxes) {
        const std::string name = box->title().toStdString();
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect caption =
            box->style()
                ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box)
                .translated(box->pos());
        ASSERT_FALSE(caption.isEmpty()) << name;
        for (int y = caption.top(); y <= caption.bottom(); ++y) {
            int marked = 0;
            for (int x = caption.left(); x <= caption.right(); ++x) {
                marked += panel.pixel(x, y) != panel.pixel(caption.right(), caption.top());
            }
            EXPECT_LT(marked, caption.width() * 9 / 10) << name << ": a line at y " << y;
        }
        const std::vector<int> captionInk = InkRows(panel, caption);
        const QRect control(first->mapTo(&window, QPoint(0, 0)), first->size());
        const std::vector<int> controlInk = InkRows(panel, control);
        ASSERT_FALSE(captionInk.empty()) << name;
        ASSERT_FALSE(controlInk.empty()) << name;
        EXPECT_LT(captionInk.back() + 1, controlInk.front()) << name;
    }
}

}  // namespace
}  // namespace service_test
