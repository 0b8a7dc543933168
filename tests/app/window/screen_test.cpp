#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <iostream>

#include "app/logs/error_report.h"
#include "tests/app/window/screen_fixture.h"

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
