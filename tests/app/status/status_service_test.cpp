#include "app/status/status_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "tests/support/http_client.h"

namespace {

using test_support::HttpGet;

class StatusServiceTest : public ::testing::Test {
protected:
    StatusServiceTest()
        : history(QDir(directory.path()).filePath(QStringLiteral("history")),
                  [](const QString&) {}) {}

    std::unique_ptr<app::TStatusService> Make() {
        return std::make_unique<app::TStatusService>(
            status, [this] { return printers; }, history,
            app::TServiceNotifier(
                [this](const std::string& message) {
                    told.push_back(message);
                    return true;
                },
                std::nullopt),
            [this](app::TLogPriority priority, const QString& line) {
                logged.emplace_back(priority, line);
            });
    }

    static app::TStatusAddress Address(const char* text) {
        return *app::ParseStatusAddress(QString::fromUtf8(text));
    }

    QString TokenFile() {
        const QString path = QDir(directory.path()).filePath(QStringLiteral("token"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("t0ken\n");
        return path;
    }

    QTemporaryDir directory;
    app::TDocumentHistory history;
    app::TServiceStatus status;
    std::vector<app::TPrinterReading> printers;
    std::vector<std::string> told;
    std::vector<std::pair<app::TLogPriority, QString>> logged;
};

// The page starts where it may and says where; where it may not, it says why and the service
// goes on without it.
TEST_F(StatusServiceTest, ThePageStartsOnlyWhereItsTokenRulesAllowAndTheLogSaysSo) {
    const QString missing = QDir(directory.path()).filePath(QStringLiteral("missing"));
    const struct {
        std::optional<app::TStatusAddress> address;
        QString tokenFile;
        app::TLogPriority priority;
        QString line;  // its beginning; PORT stands for the port the page got
        bool serves;
    } cases[] = {
        {std::nullopt, {}, app::TLogPriority::Info, QStringLiteral("status page: off"), false},
        {Address("127.0.0.1:0"),
         {},
         app::TLogPriority::Info,
         QStringLiteral("status page on http://127.0.0.1:PORT/ (this machine only, no token)"),
         true},
        {Address("0.0.0.0:0"),
         {},
         app::TLogPriority::Error,
         QStringLiteral("status page not started: 0.0.0.0:0 can be reached from other machines: "
                        "give the page a token (--status-token-file FILE)"),
         false},
        {Address("127.0.0.1:0"), missing, app::TLogPriority::Error,
         QStringLiteral("status page not started: %1: cannot read the status page's token: ")
             .arg(missing),
         false},
        {Address("0.0.0.0:0"), TokenFile(), app::TLogPriority::Info,
         QStringLiteral("status page on http://0.0.0.0:PORT/ (the token is required: as a bearer "
                        "token or the password of HTTP basic authentication)"),
         true},
    };
    for (const auto& c : cases) {
        logged.clear();
        const std::unique_ptr<app::TStatusService> service = Make();
        service->Serve({c.address, c.tokenFile});
        ASSERT_EQ(logged.size(), 1u);
        const QString expected = QString(c.line).replace(
            QLatin1String("PORT"), QString::number(service->Port().value_or(0)));
        EXPECT_TRUE(logged[0].second.startsWith(expected)) << logged[0].second.toStdString();
        EXPECT_EQ(logged[0].first, c.priority) << expected.toStdString();
        ASSERT_EQ(service->Port().has_value(), c.serves) << expected.toStdString();
        if (!c.serves) {
            continue;
        }
        const int port = *service->Port();
        if (c.tokenFile.isEmpty()) {
            EXPECT_EQ(HttpGet(port, "/health").Code, 503);
        } else {
            EXPECT_EQ(HttpGet(port, "/health").Code, 401);
            EXPECT_EQ(HttpGet(port, "/health", "Authorization: Bearer t0ken\r\n").Code, 503);
            EXPECT_EQ(HttpGet(port, "/metrics",
                              "Authorization: Basic " + QByteArray("any:t0ken").toBase64() + "\r\n")
                          .Code,
                      200);
        }
    }
}

// Each refresh reads the printers and draws the documents that are new in the history; once a
// queue check has ended the manager hears that the service is ready.
TEST_F(StatusServiceTest, ARefreshTakesInThePrintersAndTheNewDocumentsAndTellsTheManager) {
    const auto add = [&](const char* text) {
        app::THistoryEntry entry;
        entry.Time = QDateTime::currentDateTime();
        entry.PrinterName = QStringLiteral("escpos://10.0.0.6");
        entry.Width = 384;
        entry.Document = {
            QStringLiteral("Заказ"), {{0, 0, 12, QString::fromUtf8(text)}}, QStringLiteral("BAR")};
        history.Add(entry);
    };
    add("Пиво");
    printers = {{QStringLiteral("escpos://10.0.0.6"), QStringLiteral("online"), {}}};
    const std::unique_ptr<app::TStatusService> service = Make();
    add("Чай");
    printers[0].Reported = QStringLiteral("paper end");
    printers[0].Standing.Down = true;
    printers[0].Standing.Waiting = 1;
    service->Refresh();

    const app::TStatusSnapshot snapshot = status.Snapshot();
    ASSERT_EQ(snapshot.Printers.size(), 1u);
    EXPECT_EQ(snapshot.Printers[0].State, app::TPrinterState::PaperEnd);
    ASSERT_EQ(snapshot.Documents.size(), 2u);
    EXPECT_EQ(snapshot.Documents[0].Number, 2);
    EXPECT_EQ(snapshot.Documents[1].Number, 1);
    const QImage picture = QImage::fromData(snapshot.Documents[0].Png, "PNG");
    EXPECT_EQ(picture.width(), 384);
    EXPECT_GT(picture.height(), 10);

    status.QueueChecked(true, std::set<QString>{}, {});
    service->Refresh();
    const std::vector<std::string> expected = {
        "STATUS=1 printer up",
        "STATUS=0 printers up, escpos://10.0.0.6 paper end, 1 document waiting",
        "READY=1\nSTATUS=0 printers up, escpos://10.0.0.6 paper end, 1 document waiting",
    };
    EXPECT_EQ(told, expected);
}

}  // namespace
