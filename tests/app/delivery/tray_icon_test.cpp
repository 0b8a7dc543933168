// Qt's own tray icon in an X11 notification area (trayer's, on the X server of the environment):
// its tooltip in a tooltip label and its messages in a balloon. Without a display the tests skip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QToolTip>
#include <functional>
#include <sstream>

#include "app/delivery/printer_notices.h"
#include "app/delivery/server_notice.h"
#include "tests/support/green_ink.h"

namespace {

const QString Markup = QStringLiteral("<b style=\"color:green\">OK</b>");

bool RunUntil(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return condition();
}

// The visible top-level widget of Qt's class of that name: the balloon, the tooltip label.
QWidget* Shown(const char* className) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() &&
            QLatin1String(widget->metaObject()->className()) == QLatin1String(className)) {
            return widget;
        }
    }
    return nullptr;
}

class TrayIcon : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "no X display: run the suite through scripts/test, or export the "
                            "DISPLAY printed by 'scripts/xvfb-sandbox env'";
        }
        area.start(QStringLiteral("trayer"), {});
        ASSERT_TRUE(area.waitForStarted(10000)) << "trayer is missing: run scripts/bootstrap";
        ASSERT_TRUE(RunUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
        QPixmap icon(16, 16);
        icon.fill(Qt::darkBlue);
        tray.setIcon(icon);
        tray.setToolTip(QStringLiteral("ДРАЙВЕР VX26"));
        tray.show();
    }
    void TearDown() override {
        tray.hide();
        area.terminate();
        if (!area.waitForFinished(5000)) {
            area.kill();
            area.waitForFinished(5000);
        }
    }

    // The notification area.
    QProcess area;
    QWidget panel;
    QSystemTrayIcon tray;
};

// The server in use reads as it is in the icon's tooltip, which Qt shows in a tooltip label.
TEST_F(TrayIcon, TheTooltipShowsTheServerAsItIs) {
    std::ostringstream log;
    app::TServerNotice notice(panel, tray, log);
    notice.Tell(Markup + QStringLiteral(":3306"));
    QToolTip::showText(QPoint(200, 200), tray.toolTip());
    ASSERT_TRUE(RunUntil([] { return Shown("QTipLabel") != nullptr; }, 5000));
    auto* tip = static_cast<QLabel*>(Shown("QTipLabel"));
    EXPECT_EQ(test_support::GreenInk(tip->grab().toImage()), 0) << tip->text().toStdString();
    QToolTip::hideText();
}

// A printer's name reads as it is in the balloon of a message.
TEST_F(TrayIcon, TheBalloonShowsAPrintersNameAsItIs) {
    std::ostringstream log;
    app::TPrinterNotices notices(panel, tray, log);
    notices.Tell(
        {true, Markup + QStringLiteral(" (escpos://10.0.0.6)"), QStringLiteral("paper end"), 3});
    ASSERT_TRUE(RunUntil([] { return Shown("QBalloonTip") != nullptr; }, 5000));
    QWidget* balloon = Shown("QBalloonTip");
    const QString told =
        Markup + QStringLiteral(" (escpos://10.0.0.6): paper end; 3 documents wait for it");
    // The title, the message and the icon's label, which holds no text. The balloon's own
    // picture is drawn only within its outline.
    QLabel* message = nullptr;
    for (QLabel* label : balloon->findChildren<QLabel*>()) {
        if (label->text() == told) {
            message = label;
        }
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(test_support::GreenInk(message->grab().toImage()), 0);
    balloon->close();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    // No session bus: Qt keeps its own icon rather than look for a StatusNotifierItem host.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
