// The tray's messages on a desktop that hosts StatusNotifierItems, where Qt hands each message to
// the desktop's notification server: on a session bus of the test's own, with a desktop of the
// test's making on it (a real one needs a whole desktop session), that records what it is sent.
// Qt's platform of the X server asks the bus for such a host; the offscreen platform never does,
// so that without a display the test skips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QTextDocument>
#include <QThread>
#include <mutex>
#include <sstream>

#include "app/delivery/printer_notices.h"
#include "tests/support/private_session_bus.h"

namespace {

const QString Watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString Notifications = QStringLiteral("org.freedesktop.Notifications");

// The StatusNotifierWatcher, which says a host is registered, and the notification server, which
// reads markup in a body when it says so and keeps every body it is sent.
class TFakeDesktop final : public QDBusVirtualObject {
public:
    QString introspect(const QString& path) const override {
        if (path == QLatin1String("/StatusNotifierWatcher")) {
            return QStringLiteral(
                "<interface name='org.kde.StatusNotifierWatcher'>"
                "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
                "</interface>");
        }
        return {};
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QVariantList answer;
        if (message.member() == QLatin1String("Get") && message.arguments().value(0) == Watcher) {
            answer = {QVariant::fromValue(QDBusVariant(true))};
        } else if (message.member() == QLatin1String("GetCapabilities")) {
            QStringList capabilities = {QStringLiteral("body")};
            if (ReadsMarkup()) {
                capabilities << QStringLiteral("body-markup");
            }
            answer = {capabilities};
        } else if (message.member() == QLatin1String("Notify")) {
            std::lock_guard lock(FMutex);
            FBodies.push_back(message.arguments().value(4).toString());
            answer = {uint(FBodies.size())};
        } else if (message.member() != QLatin1String("RegisterStatusNotifierItem")) {
            return false;
        }
        connection.send(message.createReply(answer));
        return true;
    }

    void SetReadsMarkup(bool markup) {
        std::lock_guard lock(FMutex);
        FMarkup = markup;
    }
    bool ReadsMarkup() const {
        std::lock_guard lock(FMutex);
        return FMarkup;
    }
    std::vector<QString> Bodies() const {
        std::lock_guard lock(FMutex);
        return FBodies;
    }

private:
    mutable std::mutex FMutex;
    bool FMarkup = false;
    std::vector<QString> FBodies;
};

// The desktop answers on a thread of its own: Qt asks it in calls that block.
class TrayNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "no X display: run the suite through scripts/test, or export the "
                            "DISPLAY printed by 'scripts/xvfb-sandbox env'";
        }
    }
    static void SetUpTestSuite() {
        thread = new QThread;
        thread->start();
        desktop = new TFakeDesktop;
        desktop->moveToThread(thread);
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"));
        ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), desktop));
        ASSERT_TRUE(
            bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), desktop));
        ASSERT_TRUE(bus.registerService(Watcher));
        ASSERT_TRUE(bus.registerService(Notifications));
    }
    static void TearDownTestSuite() {
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        thread->quit();
        thread->wait();
        delete desktop;
        delete thread;
    }

    static bool RunUntil(const std::function<bool()>& condition, int milliseconds) {
        QElapsedTimer waited;
        waited.start();
        while (!condition() && waited.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return condition();
    }

    static inline QThread* thread = nullptr;
    static inline TFakeDesktop* desktop = nullptr;
};

// A printer's name and cause read as they are in the message, whether the notification server
// reads markup in it or shows it as it comes.
TEST_F(TrayNotifications, APrintersNameReadsAsItIsInTheMessage) {
    QWidget panel;
    QSystemTrayIcon tray;
    QPixmap icon(16, 16);
    icon.fill(Qt::darkBlue);
    tray.setIcon(icon);
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "Qt took no desktop for a host";
    tray.show();
    const QString printer =
        QStringLiteral("<b style='color:green'>OK</b> & co (escpos://10.0.0.6)");
    const QString told = printer + QStringLiteral(": <i>paper end</i>; 3 documents wait for it");
    for (const bool markup : {true, false}) {
        SCOPED_TRACE(markup ? "body-markup" : "plain body");
        desktop->SetReadsMarkup(markup);
        const std::size_t before = desktop->Bodies().size();
        std::ostringstream log;
        app::TPrinterNotices notices(panel, tray, log);
        notices.Tell({true, printer, QStringLiteral("<i>paper end</i>"), 3});
        ASSERT_TRUE(RunUntil([&] { return desktop->Bodies().size() > before; }, 10000));
        const QString body = desktop->Bodies().back();
        QString shown = body;
        if (markup) {
            QTextDocument read;
            read.setHtml(body);
            shown = read.toPlainText();
        }
        EXPECT_EQ(shown.toStdString(), told.toStdString()) << body.toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    const test_support::TPrivateSessionBus bus;
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
