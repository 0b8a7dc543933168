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

    // A file that holds the token, readable by its owner alone unless said otherwise.
    QString TokenFile(const char* name, const QByteArray& token,
                      QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                             QFileDevice::WriteOwner) {
        const QString path = QDir(directory.path()).filePath(QString::fromUtf8(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(token + '\n');
        EXPECT_TRUE(file.setPermissions(permissions));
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
// goes on without it. A token file others can read is warned of.
TEST_F(StatusServiceTest, ThePageStartsOnlyWhereItsTokenRulesAllowAndTheLogSaysSo) {
    const QString missing = QDir(directory.path()).filePath(QStringLiteral("missing"));
    const QString token = TokenFile("token", "kitchen-7f3a-0b9c-2d4e");
    const QString shared = TokenFile("shared", "kitchen-7f3a-0b9c-2d4e",
                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QString guessable = TokenFile("guessable", "kitchen-7f3a");
    const QString exposed = shared +
                            QStringLiteral(
                                " holds the status page's token that other users of this machine "
                                "can read; make the file private: chmod 600 ") +
                            shared;
    const QString required = QStringLiteral(
        "status page on http://0.0.0.0:PORT/ (the token is required: as a bearer "
        "token or the password of HTTP basic authentication)");
    using Lines = std::vector<std::pair<app::TLogPriority, QString>>;
    const struct {
        std::optional<app::TStatusAddress> address;
        QString tokenFile;
        Lines lines;  // each line's beginning; PORT stands for the port the page got
        bool serves;
    } cases[] = {
        {std::nullopt, {}, {{app::TLogPriority::Info, QStringLiteral("status page: off")}}, false},
        {Address("127.0.0.1:0"),
         {},
         {{app::TLogPriority::Info,
           QStringLiteral("status page on http://127.0.0.1:PORT/ (this machine only, no token)")}},
         true},
        {Address("0.0.0.0:0"),
         {},
         {{app::TLogPriority::Error,
           QStringLiteral("status page not started: 0.0.0.0:0 can be reached from other machines: "
                          "give the page a token (--status-token-file FILE)")}},
         false},
        {Address("127.0.0.1:0"),
         missing,
         {{app::TLogPriority::Error,
           QStringLiteral("status page not started: %1: cannot read the status page's token: ")
               .arg(missing)}},
         false},
        {Address("0.0.0.0:0"), token, {{app::TLogPriority::Info, required}}, true},
        {Address("0.0.0.0:0"),
         shared,
         {{app::TLogPriority::Warning, exposed}, {app::TLogPriority::Info, required}},
         true},
        {Address("0.0.0.0:0"),
         guessable,
         {{app::TLogPriority::Error,
           QStringLiteral("status page not started: %1: the status page's token has 12 "
                          "characters; it needs at least 16")
               .arg(guessable)}},
         false},
    };
    for (const auto& c : cases) {
        logged.clear();
        const std::unique_ptr<app::TStatusService> service = Make();
        service->Serve({c.address, c.tokenFile});
        ASSERT_EQ(service->Port().has_value(), c.serves) << c.lines.back().second.toStdString();
        ASSERT_EQ(logged.size(), c.lines.size()) << c.lines.back().second.toStdString();
        for (std::size_t i = 0; i < logged.size(); ++i) {
            const QString expected =
                QString(c.lines[i].second)
                    .replace(QLatin1String("PORT"), QString::number(service->Port().value_or(0)));
            EXPECT_TRUE(logged[i].second.startsWith(expected)) << logged[i].second.toStdString();
            EXPECT_EQ(logged[i].first, c.lines[i].first) << expected.toStdString();
        }
        if (!c.serves) {
            continue;
        }
        const int port = *service->Port();
        if (c.tokenFile.isEmpty()) {
            EXPECT_EQ(HttpGet(port, "/health").Code, 503);
        } else {
            EXPECT_EQ(HttpGet(port, "/health").Code, 401);
            EXPECT_EQ(
                HttpGet(port, "/health", "Authorization: Bearer kitchen-7f3a-0b9c-2d4e\r\n").Code,
                503);
            EXPECT_EQ(HttpGet(port, "/metrics",
                              "Authorization: Basic " +
                                  QByteArray("any:kitchen-7f3a-0b9c-2d4e").toBase64() + "\r\n")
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
