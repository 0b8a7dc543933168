#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>

#include "app/printing/uri_printers.h"
#include "app/printing/virtual_printers.h"
#include "tests/app/window/service_fixture.h"
#include "tests/support/raised_message.h"

namespace service_test {
namespace {

using test_support::RaisedMessage;

// When the countdowns end (the first keep-alive on the 4th tick, the first queue check on the
// 10th) is the polling tests' business.
TEST_F(ServiceTest, StartsCollapsedWithItsComponentsOpen) {
    app::TForm1& window = Start();
    EXPECT_TRUE(window.UniConnection1.Connected());
    for (int i = 1; i <= 12; ++i) {
        EXPECT_TRUE(window.Query(i).Active()) << "UniQuery" << i;
    }
    EXPECT_EQ(window.size(), QSize(0, 0));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("ДРАЙВЕР VX26"));
    ASSERT_EQ(window.ComboBox1->count(), 4);
    EXPECT_EQ(window.ComboBox1->itemText(0), QStringLiteral("0"));
    EXPECT_EQ(window.ComboBox1->itemText(3), QStringLiteral("3"));
    EXPECT_EQ(window.ComboBox1->currentText(), QStringLiteral("1"));
}

TEST_F(ServiceTest, TheFirstQueryConnectsTheConnectionBeforeTheOthersOpen) {
    InsertSettings();
    app::TForm1& window = Start();
    // UniQuery2 opened after the connection was made: it holds the first settings row.
    EXPECT_EQ(window.Memo(app::TMemo::SettingsValue), u"Кафе «Самал»");
}

TEST_F(ServiceTest, AFailedStartRaisesTheFirstFailureAndLeavesNoWindow) {
    const struct {
        const char16_t* damage;
        const char* message;
    } cases[] = {
        {u"drop table clients", "clients' doesn't exist"},
        {u"alter table print drop column podzakaz", "DBMemo5: Field 'podzakaz' not found"},
        {u"alter table tables drop column procent", "DBMemo31: Field 'procent' not found"},
    };
    for (const auto& c : cases) {
        CreateDatabase();
        Execute(c.damage);
        const std::string message = RaisedMessage([&] { Start(); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(app::Form1, nullptr);
    }
}

TEST_F(ServiceTest, TheProgramEndsWithExitCodeOneWhenTheDatabaseIsDown) {
    QProcess program;
    program.setProcessEnvironment([] {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }());
    program.start(
        QStringLiteral(VX26_BINARY),
        {QStringLiteral("--server"), QString::fromStdString(server.host), QStringLiteral("--port"),
         QStringLiteral("1"), QStringLiteral("--printers"), printersDir.path()});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 1);
    const QString log = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(
        log.contains(QStringLiteral("Application Error: EUniError: Cannot connect to server")))
        << log.toStdString();
}

// The program as started from a console without any display: no DISPLAY, WAYLAND_DISPLAY or
// platform chosen.
struct TRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// With no configuration file unless the environment given names one.
TRun RunWithoutDisplay(const QStringList& arguments,
                       const std::map<QString, QString>& variables = {},
                       const QString& program = QStringLiteral(VX26_BINARY)) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "JOURNAL_STREAM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/nonexistent"));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("/nonexistent"));
    static const QTemporaryDir state;
    environment.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    for (const auto& [name, value] : variables) {
        environment.insert(name, value);
    }
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

// A configuration file of the test's own.
QString WriteConfig(const QTemporaryDir& directory, const QString& name, const QByteArray& text) {
    const QString path = directory.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

TEST(Program, UsageAndCommandLineErrorsNeedNoDisplay) {
    const struct {
        QStringList arguments;
        int exitCode;
        const char* out;
        const char* err;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "Usage: vx26 [OPTION]...", ""},
        {{QStringLiteral("--port"), QStringLiteral("x")}, 1, "", "vx26: invalid port: x\n"},
        {{QStringLiteral("--command-timeout=-1")}, 1, "", "vx26: invalid command timeout: -1\n"},
        {{QStringLiteral("--printers")}, 1, "", "vx26: --printers needs a value\n"},
        {{QStringLiteral("--literal-reads=yes")}, 1, "", "vx26: --literal-reads takes no value\n"},
        {{QStringLiteral("--printer"), QStringLiteral("virtual:/tmp"), QStringLiteral("--printer"),
          QStringLiteral("lpt:1")},
         1,
         "",
         "vx26: invalid printer URI 'lpt:1': unknown scheme 'lpt'\n"},
        {{QStringLiteral("--printer=escpos://host:9100"), QStringLiteral("--printers=/tmp")},
         1,
         "",
         "vx26: --printer and --printers cannot be used together\n"},
        {{QStringLiteral("--status"), QStringLiteral("8026")},
         1,
         "",
         "vx26: invalid status address '8026': not ADDRESS:PORT or off\n"},
        {{QStringLiteral("--status-down-after"), QStringLiteral("5m")},
         1,
         "",
         "vx26: invalid status down after: 5m\n"},
    };
    for (const auto& c : cases) {
        const TRun run = RunWithoutDisplay(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
        EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    }
}

TEST(Program, ABadConfigurationFileStopsTheStartNamingTheFileTheKeyAndTheValue) {
    QTemporaryDir directory;
    const QString uri = WriteConfig(directory, QStringLiteral("uri.conf"), "[printers]\n0=lpt:1\n");
    const QString port =
        WriteConfig(directory, QStringLiteral("port.conf"), "[database]\nport=three\n");
    const QString status = WriteConfig(directory, QStringLiteral("status.conf"),
                                       "[service]\nstatus=printer.local:80\n");
    const QString missing = directory.filePath(QStringLiteral("missing.conf"));
    const struct {
        QStringList arguments;
        std::map<QString, QString> variables;
        std::string err;
    } cases[] = {
        {{QStringLiteral("--config"), uri},
         {},
         "vx26: " + uri.toStdString() +
             ": [printers] 0=lpt:1: invalid printer URI 'lpt:1': unknown scheme 'lpt'\n"},
        {{},
         {{QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("/nonexistent:") + directory.path()}},
         ""},
        {{QStringLiteral("--config=") + port},
         {},
         "vx26: " + port.toStdString() +
             ": [database] port=three: not a port number (0 to "
             "65535)\n"},
        {{QStringLiteral("--config"), missing},
         {},
         "vx26: " + missing.toStdString() + ": cannot read the configuration file\n"},
        {{QStringLiteral("--config"), status},
         {},
         "vx26: " + status.toStdString() +
             ": [service] status=printer.local:80: invalid status address 'printer.local:80': "
             "not an IP address (an IPv6 address goes in brackets)\n"},
    };
    WriteConfig(directory, QStringLiteral("vx26/vx26.conf"), "[database]\nport=-1\n");
    const std::string found =
        "vx26: " + directory.filePath(QStringLiteral("vx26/vx26.conf")).toStdString() +
        ": [database] port=-1: not a port number (0 to 65535)\n";
    for (const auto& c : cases) {
        const TRun run = RunWithoutDisplay(c.arguments, c.variables);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.err.empty() ? found : c.err);
        EXPECT_EQ(run.out, "");
    }
}

// Without a display the service runs on, without a window, and says so once.
TEST_F(ServiceTest, WithoutADisplayTheServiceRunsWithoutAWindow) {
    const TRun run =
        RunWithoutDisplay({QStringLiteral("--server"), QString::fromStdString(server.host),
                           QStringLiteral("--port"), QStringLiteral("1")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("vx26: no display: running without a window"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Application Error: EUniError: Cannot connect to server"),
              std::string::npos)
        << run.err;
}

// A server's error in the log reads "SQLSTATE: message": here a table of the restaurant's that
// is missing.
TEST_F(ServiceTest, AServersErrorIsLoggedAsItsStateAndItsMessage) {
    InsertQuickRestaurant();
    Execute(u"drop table clients");
    const TRun run = RunWithoutDisplay(
        DatabaseArguments() + QStringList{QStringLiteral("--printers"), printersDir.path()});
    EXPECT_EQ(run.exitCode, 1);
    const std::string line = " vx26: Application Error: EUniError: 42S02: Table '" + Database +
                             ".clients' doesn't exist\n";
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
}

// An account that may not insert into the service's tables, or delete from them, on a database
// whose service tables an installer made, does not start: the log names what it lacks, the GRANT
// statements that give it and the tables' file.
TEST_F(ServiceTest, AnAccountThatMayNotWriteTheServicesTablesIsToldWhatToGrant) {
    InsertQuickRestaurant();
    Load("db/service-tables.sql");
    const std::string user = "vx26_writer_" + Database.substr(13);
    const std::string account = "'" + user + "'@'127.0.0.1'";
    const struct {
        const char* lacks;
        const char* rights;
    } cases[] = {{"INSERT", "select, update, delete"}, {"DELETE", "select, insert, update"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lacks);
        Execute(U16("create user " + account + " identified by 'secret'"));
        Execute(U16("grant " + std::string(c.rights) + " on " + Database + ".* to " + account));
        const TRun run =
            RunWithoutDisplay(DatabaseArguments() +
                              QStringList{QStringLiteral("--user"), QString::fromStdString(user),
                                          QStringLiteral("--password"), QStringLiteral("secret"),
                                          QStringLiteral("--printers"), printersDir.path()});
        Execute(U16("drop user " + account));
        EXPECT_EQ(run.exitCode, 1);
        std::string grants;
        for (const char* table : {"vx26_delivery", "vx26_lease", "vx26_spool", "vx26_spool_job"}) {
            grants += std::string(grants.empty() ? "" : " ") + "GRANT " + c.lacks + " ON `" +
                      Database + "`.`" + table + "` TO " + account + ";";
        }
        const std::string line =
            " vx26: Application Error: EDeliveryRecord: the service's account " + account +
            " lacks rights it needs in database " + Database + ": " + c.lacks +
            " on vx26_delivery, vx26_lease, vx26_spool, vx26_spool_job. Run as an "
            "administrator: " +
            grants +
            " (the service's own tables are made by /usr/share/vx26/service-tables.sql "
            "(db/service-tables.sql in the source))\n";
        EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("started; polling"), std::string::npos) << run.err;
    }
}

// The file's [database] settings are the ones the service connects with; an option overrides
// the file's.
TEST_F(ServiceTest, TheServiceConnectsWithTheSettingsOfItsConfigurationFile) {
    QTemporaryDir home;
    WriteConfig(home, QStringLiteral("vx26/vx26.conf"),
                QStringLiteral("[database]\nserver=%1\nport=1\ncommand-timeout=5\n")
                    .arg(QString::fromStdString(server.host))
                    .toUtf8());
    const TRun run = RunWithoutDisplay({}, {{QStringLiteral("XDG_CONFIG_HOME"), home.path()}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Cannot connect to server"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Cannot connect to server on host '" + server.host + "'"),
              std::string::npos)
        << run.err;
}

// The log of a login the server refuses holds no password, whether it came from the command line
// or a configuration file; a file that holds one while others can read it is warned of.
TEST_F(ServiceTest, TheLogOfAFailedLoginHoldsNoPassword) {
    const std::string secret = "not-the-Password-3f9";
    QTemporaryDir home;
    const QString path = WriteConfig(
        home, QStringLiteral("vx26.conf"),
        QStringLiteral("[database]\nserver=%1\nport=%2\nuser=%3\npassword=%4\n")
            .arg(QString::fromStdString(server.host))
            .arg(server.port)
            .arg(QString::fromStdString(server.passwordUser), QString::fromStdString(secret))
            .toUtf8());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QStringList fromFile = {QStringLiteral("--config"), path};
    const QStringList given = {fromFile[0], fromFile[1], QStringLiteral("--password"),
                               QString::fromStdString(secret)};
    for (const QStringList& arguments : {fromFile, given}) {
        const TRun run = RunWithoutDisplay(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("Access denied for user '" + server.passwordUser + "'"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("vx26: " + path.toStdString() +
                               " holds a password that other "
                               "users of this machine can read; make the file private: "
                               "chmod 600 " +
                               path.toStdString() + "\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    }
}

// Under a service manager standard error is the journal, which stamps each line itself and
// files it under the priority the line starts with.
TEST_F(ServiceTest, LinesToTheJournalCarryTheirPriorityAndNoTimeStamp) {
    const TRun run = RunWithoutDisplay(
        {QStringLiteral("-c"),
         QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\""),
         QStringLiteral(VX26_BINARY), QStringLiteral("--server"),
         QString::fromStdString(server.host), QStringLiteral("--port"), QStringLiteral("1")},
        {}, QStringLiteral("/bin/sh"));
    EXPECT_EQ(run.exitCode, 1);
    const QStringList lines = QString::fromStdString(run.err).split(u'\n', Qt::SkipEmptyParts);
    static const QRegularExpression priority(QStringLiteral("^<[0-7]>[^0-9]"));
    for (const QString& line : lines) {
        EXPECT_TRUE(priority.match(line).hasMatch()) << line.toStdString();
    }
    EXPECT_TRUE(lines.contains(
        QStringLiteral("<6>no display: running without a window; errors go to this log only")))
        << run.err;
    EXPECT_TRUE(run.err.find("\n<3>Application Error: EUniError: Cannot connect to server") !=
                std::string::npos)
        << run.err;
}

TEST_F(ServiceTest, ThePanelOpensFromTheTrayAndCollapsesWithOk) {
    InsertPrinters();
    app::TForm1& window = Start();
    window.TrayIcon1Click();
    EXPECT_EQ(window.size(), QSize(330, 350));
    window.TrayIcon1Click();
    EXPECT_EQ(window.size(), QSize(330, 350));
    window.Button6Click();
    EXPECT_EQ(window.size(), QSize(0, 0));
    window.Button6Click();
    EXPECT_EQ(window.size(), QSize(0, 0));
}

// Offscreen there is no notification area, so the icon could never be clicked.
TEST_F(ServiceTest, WithoutANotificationAreaThePanelOpensAtStart) {
    app::TForm1& window = Start();
    window.ShowAtStart();
    EXPECT_EQ(window.size(), QSize(330, 350));
}

TEST_F(ServiceTest, ThePrinterListShowsIndexAndNameOnceHoweverOftenAsked) {
    app::TForm1& window = Start();
    window.Button8Click();
    window.Button8Click();
    ASSERT_EQ(window.ListBox1->count(), 4);
    EXPECT_EQ(window.ListBox1->item(0)->text(), QStringLiteral("0 0-kassa"));
    EXPECT_EQ(window.ListBox1->item(3)->text(), QStringLiteral("3 3-control"));
}

// A printer of a URI list that answered last with its state.
class TReportingDevice final : public app::TPrinterDevice {
public:
    explicit TReportingDevice(QString status) : FStatus(std::move(status)) {}
    QString Name() const override { return QStringLiteral("escpos://10.0.0.5:9100"); }
    void Print(const app::TPrintDocument&) override {}
    QString LastStatus() const override { return FStatus; }

private:
    QString FStatus;
};

TEST_F(ServiceTest, ThePrinterListShowsEachPrintersUriAndItsLastState) {
    std::vector<std::unique_ptr<app::TPrinterDevice>> devices;
    devices.push_back(std::make_unique<TReportingDevice>(QStringLiteral("paper end")));
    devices.push_back(app::MakePrinterDevice(
        app::ParsePrinterUri(QStringLiteral("virtual:") + printersDir.path()), {}));
    UsePrinters(std::make_unique<app::TUriPrinters>(std::move(devices)));
    app::TForm1& window = Start();
    window.Button8Click();
    ASSERT_EQ(window.ListBox1->count(), 2);
    EXPECT_EQ(window.ListBox1->item(0)->text(),
              QStringLiteral("0 escpos://10.0.0.5:9100 (paper end)"));
    EXPECT_EQ(window.ListBox1->item(1)->text(), QStringLiteral("1 virtual:") + printersDir.path());
}

TEST_F(ServiceTest, WithoutPrintersTheListsStayEmpty) {
    UsePrinters(
        std::make_unique<app::TVirtualPrinters>(printersDir.path() + QStringLiteral("/none")));
    app::TForm1& window = Start();
    EXPECT_EQ(window.ComboBox1->count(), 0);
    EXPECT_EQ(window.ComboBox1->currentText(), QStringLiteral("1"));
    window.Button8Click();
    EXPECT_EQ(window.ListBox1->count(), 0);
}

}  // namespace
}  // namespace service_test
