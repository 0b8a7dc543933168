#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/delivery/queue_lease.h"
#include "tests/app/window/program_copy.h"
#include "tests/app/window/service_fixture.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/escpos_emulator.h"
#include "tests/support/http_client.h"

namespace service_test {
namespace {

using test_support::HttpGet;
using test_support::TEscPosEmulator;
using test_support::TEscPosState;
using test_support::Within;

// The socket a service manager listens on for what the service tells it (NOTIFY_SOCKET), as
// systemd makes it: datagrams on a Unix socket, one message each, read as they come (a sender
// waits while the socket's queue is full).
class TNotifySocket {
public:
    explicit TNotifySocket(const QString& path) : FPath(path) {
        FSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::copy(name.begin(), name.end(), address.sun_path);
        Bound = FSocket >= 0 && name.size() < qsizetype(sizeof(address.sun_path)) &&
                ::bind(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        if (Bound) {
            FReader = std::jthread([this](const std::stop_token& stop) { Read(stop); });
        }
    }
    ~TNotifySocket() {
        FReader = {};
        if (FSocket >= 0) {
            ::close(FSocket);
        }
    }
    TNotifySocket(const TNotifySocket&) = delete;
    TNotifySocket& operator=(const TNotifySocket&) = delete;

    const QString& Path() const { return FPath; }
    // How many of the messages that came so far pass the test.
    int Count(const std::function<bool(const std::string&)>& test) const {
        const std::lock_guard lock(FMutex);
        return int(std::count_if(FMessages.begin(), FMessages.end(), test));
    }

    // The last status line told; empty before the first.
    std::string LastStatus() const {
        const std::lock_guard lock(FMutex);
        for (auto message = FMessages.rbegin(); message != FMessages.rend(); ++message) {
            if (const std::size_t at = message->find("STATUS="); at != std::string::npos) {
                return message->substr(at + 7);
            }
        }
        return {};
    }
    // Every message, one a line, for a test's failure.
    std::string Text() const {
        const std::lock_guard lock(FMutex);
        std::string text;
        for (const std::string& message : FMessages) {
            text += message + '\n';
        }
        return text;
    }

    bool Bound = false;

private:
    void Read(const std::stop_token& stop) {
        char buffer[4096];
        while (!stop.stop_requested()) {
            pollfd ready{FSocket, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const ssize_t size = ::recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size > 0) {
                const std::lock_guard lock(FMutex);
                FMessages.emplace_back(buffer, std::size_t(size));
            }
        }
    }

    QString FPath;
    int FSocket = -1;
    mutable std::mutex FMutex;
    std::vector<std::string> FMessages;
    // Last: it ends before what it uses.
    std::jthread FReader;
};

// Another program's connection to a printer, open while it lives.
class THeldConnection {
public:
    explicit THeldConnection(int port) : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (FFd >= 0 &&
            ::connect(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(std::exchange(FFd, -1));
        }
    }
    ~THeldConnection() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    THeldConnection(const THeldConnection&) = delete;
    THeldConnection& operator=(const THeldConnection&) = delete;

    bool Open() const { return FFd >= 0; }

private:
    int FFd;
};

// The service's own program on the sample restaurant, its four printers the receipt printer
// emulator's (KASSA, KITCHEN, BAR, CONTROL at 0 to 3), its status page on a free loopback port.
class StatusPageTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        InsertQuickRestaurant();
        for (int i = 0; i < 4; ++i) {
            emulators.push_back(TEscPosEmulator::OnTcp());
        }
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            program.waitForFinished(10000);
        }
        ServiceTest::TearDown();
    }

    // The emulated printers, as the program is told them.
    QStringList EmulatorPrinters() const {
        QStringList arguments;
        for (const auto& emulator : emulators) {
            arguments << QStringLiteral("--printer")
                      << QStringLiteral("escpos://127.0.0.1:%1").arg(emulator->Port());
        }
        return arguments;
    }
    void Start(const QStringList& arguments, const QProcessEnvironment& environment) {
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(VX26_BINARY),
                      DatabaseArguments() + arguments + EmulatorPrinters());
        ASSERT_TRUE(program.waitForStarted());
    }

    // What the program logged so far.
    QString Log() {
        while (program.waitForReadyRead(10)) {
        }
        log += QString::fromUtf8(program.readAll());
        return log;
    }
    // Within, reading the program's log meanwhile so that it never waits for its pipe.
    bool Until(int milliseconds, const std::function<bool()>& condition) {
        return Within(milliseconds, [&] {
            Log();
            return condition();
        });
    }
    // The port the program's log names for the page, once it does.
    int PagePort() {
        return PagePortIn([this] { return Log(); });
    }
    static int PagePortIn(const std::function<QString()>& log) {
        const QRegularExpression started(QStringLiteral("status page on http://[^ ]*:(\\d+)/"));
        int port = 0;
        Within(30000, [&] {
            const QRegularExpressionMatch match = started.match(log());
            port = match.hasMatch() ? match.captured(1).toInt() : 0;
            return port != 0;
        });
        return port;
    }

    QJsonObject Status(int port) {
        return QJsonDocument::fromJson(HttpGet(port, "/status.json").Body).object();
    }
    static QJsonObject PrinterOf(const QJsonObject& status, int index) {
        return status["printers"].toArray().at(index).toObject();
    }

    std::vector<std::unique_ptr<TEscPosEmulator>> emulators;
    QProcess program;
    QString log;
    QTemporaryDir scratch;
};

// Runs Debian's Chromium headless on the page with the flags that work on these machines; its
// first start on a fresh machine may fail, so it gets a second try. Returns what it printed.
QByteArray Chromium(const QStringList& arguments, const QString& profile) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        ADD_FAILURE() << "chromium is not installed (scripts/bootstrap installs it)";
        return {};
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        QProcess browser;
        browser.start(
            chromium,
            QStringList{
                QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                QStringLiteral("--user-data-dir=") + profile + QString::number(attempt),
                QStringLiteral("--virtual-time-budget=8000")} +
                arguments);
        if (browser.waitForFinished(90000) && browser.exitCode() == 0) {
            return browser.readAllStandardOutput();
        }
        browser.kill();
        browser.waitForFinished(5000);
    }
    ADD_FAILURE() << "chromium failed twice: " << arguments.join(' ').toStdString();
    return {};
}

// The bar's printer runs out of paper while the service runs: within seconds the page's data,
// its metrics, the page in a browser and the line systemd shows say so, with the ticket that
// waits for it; /health fails once it has been down longer than allowed. A flood of idle and
// oversized connections meanwhile holds up neither the page nor the printing. With the paper
// back, the ticket comes out and every one of them says so.
TEST_F(StatusPageTest, APrinterOutOfPaperShowsOnThePageInItsDataMetricsAndStatusLine) {
    TNotifySocket notify(scratch.filePath(QStringLiteral("notify")));
    ASSERT_TRUE(notify.Bound);
    QProcessEnvironment environment = ProgramEnvironment(stateDir.path());
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), notify.Path());
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("2000000"));
    emulators[2]->SetState(TEscPosState::PaperEnd);
    Start({QStringLiteral("--status"), QStringLiteral("127.0.0.1:0"),
           QStringLiteral("--status-down-after"), QStringLiteral("1")},
          environment);
    const int port = PagePort();
    ASSERT_NE(port, 0) << Log().toStdString();

    // Batch 2 of order 12: the tea on BAR, and its control ticket.
    Execute(u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', 12, 2)");
    const QString bar = QStringLiteral("escpos://127.0.0.1:%1").arg(emulators[2]->Port());
    ASSERT_TRUE(Until(60000,
                      [&] {
                          // The control ticket goes its own way, on its own printer.
                          const QJsonObject status = Status(port);
                          const QJsonObject printer = PrinterOf(status, 2);
                          return printer["state"] == QLatin1String("paper-end") &&
                                 printer["waiting"] == 1 &&
                                 status["documents"].toArray().size() == 1;
                      }))
        << QJsonDocument(Status(port)).toJson().toStdString() << Log().toStdString();

    const QJsonObject status = Status(port);
    EXPECT_EQ(PrinterOf(status, 2)["name"].toString(), bar);
    EXPECT_EQ(PrinterOf(status, 2)["label"].toString(), QStringLiteral("BAR"));
    EXPECT_EQ(PrinterOf(status, 2)["up"].toBool(), false);
    EXPECT_EQ(PrinterOf(status, 3)["label"].toString(), QStringLiteral("CONTROL"));
    EXPECT_EQ(PrinterOf(status, 3)["documents"].toObject()["printed"].toInt(), 1);
    EXPECT_EQ(status["queue"].toObject()["pending"].toInt(), 1);
    EXPECT_EQ(status["queue"].toObject()["documentsWaiting"].toInt(), 1);
    EXPECT_EQ(status["database"].toObject()["reachable"].toBool(), true);
    EXPECT_EQ(status["database"].toObject()["role"].toString(), QStringLiteral("printing"));
    EXPECT_EQ(status["documents"].toArray().size(), 1);

    const test_support::THttpAnswer metrics = HttpGet(port, "/metrics");
    ASSERT_EQ(metrics.Code, 200);
    for (const QString& line : {
             QStringLiteral("vx26_printer_up{printer=\"%1\"} 0").arg(bar),
             QStringLiteral("vx26_printer_state{printer=\"%1\",state=\"paper-end\"} 1").arg(bar),
             QStringLiteral("vx26_documents_waiting{printer=\"%1\"} 1").arg(bar),
             // Seen out of paper before its ticket came, the printer was never tried.
             QStringLiteral("vx26_documents_total{printer=\"%1\",result=\"failed\"} 0").arg(bar),
             QStringLiteral("vx26_queue_pending_jobs 1"),
             QStringLiteral("vx26_database_reachable 1"),
             QStringLiteral("vx26_queue_held 1"),
         }) {
        EXPECT_TRUE(QString::fromUtf8(metrics.Body).split('\n').contains(line))
            << line.toStdString() << "\n"
            << metrics.Body.toStdString();
    }
    // Prometheus' own checker takes the metrics as they are.
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"),
                   {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(promtool.waitForStarted()) << "promtool (package prometheus) is not installed";
    promtool.write(metrics.Body);
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(60000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAllStandardOutput().toStdString()
                                      << promtool.readAllStandardError().toStdString();

    ASSERT_TRUE(Until(10000, [&] { return HttpGet(port, "/health").Code == 503; }));
    EXPECT_TRUE(
        HttpGet(port, "/health").Body.startsWith("printer BAR (" + bar.toUtf8() + ") down"));

    // What a headless browser makes of the page: the printers and their states, the documents
    // waiting; and a picture of it, wide and as on a phone.
    const QString output = QStringLiteral(VX26_TEST_OUTPUT);
    QDir().mkpath(output);
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    const QString dom = QString::fromUtf8(
        Chromium({QStringLiteral("--dump-dom"), url}, scratch.filePath(QStringLiteral("dom"))));
    EXPECT_TRUE(dom.contains(QStringLiteral("data-state=\"paper-end\" data-name=\"%1\"").arg(bar)))
        << dom.toStdString();
    EXPECT_EQ(dom.count(QStringLiteral("class=\"printer state-")), 4) << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("<span id=\"waiting-total\" class=\"big\">1</span>")))
        << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("Нет бумаги"))) << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("<img src=\"/documents/"))) << dom.toStdString();
    // A page of another site cannot show the same picture, nor tell from it that it exists.
    const QString elsewhere = scratch.filePath(QStringLiteral("elsewhere.html"));
    QFile page(elsewhere);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(
        QStringLiteral("<img src=\"http://127.0.0.1:%1%2\" onload=\"document.title='shown ' + "
                       "this.naturalWidth\" onerror=\"document.title='refused'\">")
            .arg(port)
            .arg(status["documents"].toArray().at(0).toObject()["picture"].toString())
            .toUtf8());
    page.close();
    const QString embedded = QString::fromUtf8(
        Chromium({QStringLiteral("--dump-dom"), QUrl::fromLocalFile(elsewhere).toString()},
                 scratch.filePath(QStringLiteral("elsewhere"))));
    EXPECT_TRUE(embedded.contains(QStringLiteral("<title>refused</title>")))
        << embedded.toStdString();
    for (const auto& [name, size] : {std::pair{"status-page.png", "1280,1100"},
                                     std::pair{"status-page-phone.png", "412,1400"}}) {
        const QString picture = QDir(output).filePath(QString::fromLatin1(name));
        QFile::remove(picture);
        Chromium({QStringLiteral("--screenshot=") + picture,
                  QStringLiteral("--window-size=") + QString::fromLatin1(size),
                  QStringLiteral("--hide-scrollbars"), url},
                 scratch.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(QFile::exists(picture)) << name;
    }

    // systemd hears the service ready after its first check, its pings, and the bar's trouble.
    const auto startsWith = [](const char* text) {
        return [text](const std::string& message) { return message.rfind(text, 0) == 0; };
    };
    EXPECT_EQ(notify.Count(startsWith("READY=1\n")), 1);
    EXPECT_GE(notify.Count(startsWith("WATCHDOG=1")), 2);
    EXPECT_EQ(notify.Count(startsWith("STATUS=3 printers up, BAR paper end, 1 document waiting")),
              1);

    // Idle connections beyond the limit and a request of a megabyte, while the paper comes back:
    // the ticket comes out, and the page goes on answering.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        ASSERT_TRUE(idle.back()->waitForConnected(5000));
    }
    QTcpSocket huge;
    huge.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    ASSERT_TRUE(huge.waitForConnected(5000));
    huge.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + QByteArray(1 << 20, 'x'));
    // A monitor on another address gets its answers all the while.
    const QHostAddress monitor(QStringLiteral("127.0.0.2"));
    for (const QByteArray path : {"/", "/metrics", "/health", "/status.json"}) {
        EXPECT_NE(test_support::HttpGetFrom(monitor, port, path).Code, 0) << path.toStdString();
    }
    emulators[2]->SetState(TEscPosState::Online);
    ASSERT_TRUE(Until(60000, [&] {
        const QJsonObject now = Status(port);
        return PrinterOf(now, 2)["state"] == QLatin1String("ready") &&
               now["queue"].toObject()["pending"] == 0;
    })) << QJsonDocument(Status(port)).toJson().toStdString();
    EXPECT_EQ(Value(u"select status from print where id=1"), u"yes");
    EXPECT_TRUE(emulators[2]->WaitForDocuments(1, std::chrono::seconds(10)));
    EXPECT_EQ(HttpGet(port, "/health").Code, 200);
    for (const auto& socket : idle) {
        EXPECT_TRUE(Until(15000, [&] {
            socket->waitForReadyRead(10);
            return socket->state() != QAbstractSocket::ConnectedState;
        }));
    }
    EXPECT_TRUE(Until(15000, [&] {
        huge.waitForBytesWritten(10);
        huge.waitForReadyRead(10);
        return huge.state() != QAbstractSocket::ConnectedState;
    }));
    EXPECT_TRUE(Until(10000, [&] { return notify.LastStatus() == "4 printers up"; }))
        << notify.Text() << Log().toStdString();
}

// On loopback with a token, and on every address: with a token a request needs it, and a token
// file others can read is warned of; without a token, or with one that can be guessed, the page
// does not start there and the log says why, while the service prints on.
TEST_F(StatusPageTest, ThePageKeepsItsTokenRules) {
    const QString tokenFile = scratch.filePath(QStringLiteral("token"));
    QFile token(tokenFile);
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write("kitchen-7f3a-0b9c-2d4e\n");
    token.close();
    ASSERT_TRUE(token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ReadGroup | QFileDevice::ReadOther));
    Start({QStringLiteral("--status"), QStringLiteral("127.0.0.1:0"),
           QStringLiteral("--status-token-file"), tokenFile},
          ProgramEnvironment(stateDir.path()));
    const int port = PagePort();
    ASSERT_NE(port, 0) << Log().toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("the token is required")));
    EXPECT_TRUE(Log().contains(tokenFile + QStringLiteral(" holds the status page's token that "
                                                          "other users of this machine can read")))
        << Log().toStdString();
    const std::pair<QByteArray, int> cases[] = {
        {"", 401},
        {"Authorization: Bearer kitchen-7f3a-0b9c-2d4\r\n", 401},
        {"Authorization: Bearer kitchen-7f3a-0b9c-2d4e\r\n", 200},
        {"Authorization: Basic " + QByteArray("manager:kitchen-7f3a-0b9c-2d4e").toBase64() + "\r\n",
         200},
    };
    for (const auto& [headers, code] : cases) {
        EXPECT_EQ(HttpGet(port, "/status.json", headers).Code, code) << headers.toStdString();
    }
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));

    const QString guessable = scratch.filePath(QStringLiteral("guessable"));
    QFile shortToken(guessable);
    ASSERT_TRUE(shortToken.open(QIODevice::WriteOnly));
    shortToken.write("kitchen-7f3a\n");
    shortToken.close();
    const struct {
        QStringList arguments;
        QString why;
    } refused[] = {
        {{},
         QStringLiteral("status page not started: 0.0.0.0:0 can be reached from other machines: "
                        "give the page a token (--status-token-file FILE)")},
        {{QStringLiteral("--status-token-file"), guessable},
         QStringLiteral("status page not started: %1: the status page's token has 12 characters; "
                        "it needs at least 16")
             .arg(guessable)},
    };
    for (const auto& c : refused) {
        log.clear();
        Start(QStringList{QStringLiteral("--status"), QStringLiteral("0.0.0.0:0")} + c.arguments,
              ProgramEnvironment(stateDir.path()));
        Execute(
            u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', 12, 2)");
        EXPECT_TRUE(Until(60000, [&] { return AllPrinted(0); })) << Log().toStdString();
        EXPECT_TRUE(Log().contains(c.why)) << Log().toStdString();
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(10000));
    }
}

// A second copy on the same database stands by: its page says so, and which copy (its machine
// and process) holds the queue; it knows nothing of the queue, and its metrics
// say neither that it holds the queue nor that the queue is empty.
TEST_F(StatusPageTest, ACopyThatStandsBySaysSoAndWhichCopyPrints) {
    const QStringList page = {QStringLiteral("--status"), QStringLiteral("127.0.0.1:0")};
    Start(page, ProgramEnvironment(stateDir.path()));
    const int port = PagePort();
    ASSERT_NE(port, 0) << Log().toStdString();
    ASSERT_TRUE(Until(30000, [&] {
        return Status(port)["database"].toObject()["role"] == QLatin1String("printing");
    })) << Log().toStdString();
    TProgramCopy second(DatabaseArguments() + page, EmulatorPrinters());
    const int standbyPort = PagePortIn([&] { return second.Log(); });
    ASSERT_NE(standbyPort, 0) << second.Log().toStdString();
    ASSERT_TRUE(Until(30000, [&] {
        return Status(standbyPort)["database"].toObject()["role"] == QLatin1String("standby");
    })) << second.Log().toStdString();

    const QJsonObject standby = Status(standbyPort);
    const std::u16string holder = Value(u"select holder from vx26_lease");
    EXPECT_EQ(standby["database"].toObject()["holder"].toString(),
              app::CopyLabel(QString::fromStdU16String(holder)));
    EXPECT_TRUE(standby["database"].toObject()["holder"].toString().endsWith(
        QStringLiteral(", pid %1").arg(program.processId())));
    EXPECT_EQ(standby["database"].toObject()["reachable"].toBool(), true);
    EXPECT_TRUE(standby["queue"].toObject()["pending"].isNull());
    const QStringList metrics =
        QString::fromUtf8(HttpGet(standbyPort, "/metrics").Body).split('\n');
    EXPECT_TRUE(metrics.contains(QStringLiteral("vx26_queue_held 0")));
    EXPECT_TRUE(metrics.filter(QStringLiteral("vx26_queue_pending_jobs")).isEmpty());
    EXPECT_TRUE(QString::fromUtf8(HttpGet(port, "/metrics").Body)
                    .split('\n')
                    .contains(QStringLiteral("vx26_queue_held 1")));
}

// Every printer is named by its printers rows and watched from the start, before any document:
// an idle printer that runs out of paper is seen and shown down within the idle period and the
// staff hear of it; a roll near its end is told once while its printer goes on; one switched off
// is unreachable; and back, each is up again. The watch's looks at an idle printer are short
// connections at a steady pace.
TEST_F(StatusPageTest, EveryPrinterIsNamedAndWatchedFromTheStart) {
    Start({QStringLiteral("--status"), QStringLiteral("127.0.0.1:0")},
          ProgramEnvironment(stateDir.path()));
    const int port = PagePort();
    ASSERT_NE(port, 0) << Log().toStdString();
    const auto state = [&](int printer) {
        return PrinterOf(Status(port), printer)["state"].toString().toStdString();
    };
    const char* const roles[] = {"KASSA", "KITCHEN", "BAR", "CONTROL"};
    ASSERT_TRUE(Until(30000, [&] {
        const QJsonObject status = Status(port);
        for (int printer = 0; printer < 4; ++printer) {
            if (PrinterOf(status, printer)["state"] != QLatin1String("ready") ||
                PrinterOf(status, printer)["label"] != QLatin1String(roles[printer])) {
                return false;
            }
        }
        return true;
    })) << QJsonDocument(Status(port)).toJson().toStdString();
    const QJsonObject named = Status(port);
    EXPECT_EQ(named["documents"].toArray().size(), 0) << "no document printed yet";
    const QString bar = QStringLiteral("escpos://127.0.0.1:%1").arg(emulators[2]->Port());
    EXPECT_TRUE(
        QString::fromUtf8(HttpGet(port, "/metrics").Body)
            .split('\n')
            .contains(
                QStringLiteral("vx26_printer_info{printer=\"%1\",names=\"BAR\"} 1").arg(bar)));

    emulators[2]->SetState(TEscPosState::PaperEnd);
    emulators[1]->SetState(TEscPosState::PaperNearEnd);
    emulators[3]->SetFault(test_support::TEscPosFault::Unreachable);
    ASSERT_TRUE(Until(30000,
                      [&] {
                          return state(2) == "paper-end" && state(1) == "paper-low" &&
                                 state(3) == "unreachable";
                      }))
        << QJsonDocument(Status(port)).toJson().toStdString() << Log().toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("printer BAR (%1) is down: paper end").arg(bar)));
    // Printing goes on where the paper is only low.
    Execute(u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', 12, 1)");
    ASSERT_TRUE(emulators[1]->WaitForDocuments(1, std::chrono::seconds(60))) << Log().toStdString();

    emulators[2]->SetState(TEscPosState::Online);
    emulators[3]->SetFault(test_support::TEscPosFault::None);
    ASSERT_TRUE(Until(30000, [&] { return state(2) == "ready" && state(3) == "ready"; }))
        << Log().toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("printer BAR (%1) prints again").arg(bar)));
    EXPECT_EQ(Log().count(QStringLiteral(": its roll of paper is near its end")), 1)
        << Log().toStdString();
    // An idle printer is looked at every few seconds: a connection and three questions each.
    const test_support::TEscPosExchanges kassa = emulators[0]->Exchanges();
    EXPECT_GE(kassa.Connections, 2);
    EXPECT_EQ(kassa.StatusQueries[0], kassa.Connections);
}

// A printer that takes one connection at a time, held by another program (a till printing its
// own receipts) for longer than the watch's period: its refusals say nothing of it, and it is
// never shown down.
TEST_F(StatusPageTest, APrinterHeldByAnotherProgramIsNotTakenForDown) {
    emulators[0]->SetConnections(test_support::TEscPosConnections::One);
    Start({QStringLiteral("--status"), QStringLiteral("127.0.0.1:0")},
          ProgramEnvironment(stateDir.path()));
    const int port = PagePort();
    ASSERT_NE(port, 0) << Log().toStdString();
    ASSERT_TRUE(Until(30000, [&] {
        return PrinterOf(Status(port), 0)["state"] == QLatin1String("ready");
    })) << Log().toStdString();
    const THeldConnection till(emulators[0]->Port());
    ASSERT_TRUE(till.Open());
    const int refused = emulators[0]->Exchanges().ConnectionsRefused;
    EXPECT_TRUE(Until(12000, [&] {
        return emulators[0]->Exchanges().ConnectionsRefused > refused + 1;
    })) << "the watch looked twice meanwhile";
    EXPECT_EQ(PrinterOf(Status(port), 0)["state"].toString(), QStringLiteral("ready"));
    EXPECT_FALSE(Log().contains(QStringLiteral("is down"))) << Log().toStdString();
}

}  // namespace
}  // namespace service_test
