#pragma once

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/database_delivery_store.h"
#include "app/delivery/delivering_printers.h"
#include "app/printing/printer.h"
#include "app/window/vx26.h"
#include "data_access/components/uni.h"
#include "tests/support/server_test.h"
#include "tests/support/tcp_proxy.h"

namespace service_test {

// The window against a database made from db/schema.sql on the throwaway server, printing on
// four virtual printers (0-kassa, 1-kitchen, 2-bar, 3-control), with the errors its handlers
// report collected.
class ServiceTest : public test_support::ServerTest {
protected:
    ServiceTest();

    void SetUp() override;
    void TearDown() override;
    // Before the database is made: a test may point server at a server of its own (and skip).
    virtual void ChooseServer() {}
    // Points server at a MariaDB of the test's own, its data in the directory given, started in
    // the sql_mode given (the server's default without one).
    void UseOwnServer(const QTemporaryDir& directory,
                      const std::optional<QString>& sqlMode = std::nullopt);

    // Makes the service's database afresh from db/schema.sql, its tables empty.
    void CreateDatabase();
    // Runs the statements of a file of the source tree, e.g. db/sample.sql, on the service's
    // database.
    void Load(const std::string& path);
    // Runs statements on the service's database, one per call.
    void Execute(const std::u16string& sql);
    // Drops the set-up connection (after a server restart): the next statement connects anew.
    void Reconnect() { FSetup.Disconnect(); }
    // The first field of the first row the statement returns, as text.
    std::u16string Value(const std::u16string& sql);
    // Waits, bounded, until every job in print is marked; whether they were.
    bool AllPrinted(int milliseconds);
    // What a copy logs when it takes the test database's queue.
    std::string Printing() const { return "this copy prints the queue of database " + Database; }
    // Fills the seven settings with workable values (printer_timer 3, control_printer 1).
    void InsertSettings();
    void InsertPrinters();
    // The printers and a small order 12 at table 3 without a client: three dishes, one each (two
    // in batch 1 on the kitchen, one in batch 2 on the bar), and its payments.
    void InsertSmallOrder();
    // The settings with a queue check every second and the small order: for the tests that run
    // the program itself.
    void InsertQuickRestaurant();
    // Builds the window (Form1, of the class given) over the database.
    template <typename Form = app::TForm1>
    Form& Start() {
        auto window = std::make_unique<Form>(Settings(), *printer, *delivery,
                                             [this](const std::exception& e) {
                                                 errors.push_back(e.what());
                                                 if (onError) {
                                                     onError(e);
                                                 }
                                             });
        Form& result = *window;
        result.Log = [this](app::TLogPriority, const QString& line) {
            logged.push_back(line.toStdString());
        };
        form = std::move(window);
        return result;
    }
    // The window's settings: the database made for the test on the throwaway server.
    virtual app::TServiceSettings Settings() const;
    // The same database as the service's own program is told it: --server, --port, --database.
    QStringList DatabaseArguments() const;
    // Makes printer print on the printers given, through a delivery of its own (delivery) whose
    // printer watch probes when it is polled, over the delivery state in the test's database as
    // another copy of the service (store, with a name of its own).
    void UsePrinters(std::unique_ptr<app::TPrinterBackend> printers,
                     std::map<int, app::TBackupPrinter> backups = {});

    // Another copy of the service on the test's database, by the name given (as CopyName makes
    // them: HOST/PID/RANDOM), that prints nothing of its own; it holds the queue once told to
    // (Hold), and gives it up when it goes.
    std::unique_ptr<app::TDatabaseDeliveryStore> AnotherCopy(const QString& name) const;

    // The JSON documents a virtual printer wrote, oldest first (of printersDir unless another
    // directory of printers is named).
    std::vector<QJsonObject> Documents(const QString& printer, QString directory = {}) const;
    // The texts of a virtual printer's documents, one string a document, a line an op.
    std::vector<std::string> Texts(const char* printer) const;
    // Every document of every printer.
    int DocumentCount() const;

    // One database per test process, so that tests may run in parallel.
    const std::string Database;
    QTemporaryDir printersDir;
    // The service's state directory: the document history.
    QTemporaryDir stateDir;
    // The clock of the printer watch (how long a printer has been down).
    std::chrono::steady_clock::time_point watchNow{};
    std::unique_ptr<app::TDatabaseDeliveryStore> store;
    // Owned by printer.
    app::TDeliveringPrinters* delivery = nullptr;
    std::unique_ptr<app::TPrinter> printer;
    std::vector<std::string> errors;
    // Also told of each error, when set.
    std::function<void(const std::exception&)> onError;
    // What the window logged that is no error.
    std::vector<std::string> logged;
    std::unique_ptr<app::TForm1> form;

private:
    data_access::TUniConnection FSetup;
};

// A test of the receipts that runs in both readings of their values: the literal one
// (GetParam() true) and the default set reading.
class BothReadingsTest : public ServiceTest, public ::testing::WithParamInterface<bool> {
protected:
    app::TServiceSettings Settings() const override;
};

// The window's connections through a proxy that can stop forwarding (proxy), each statement
// bounded by the seconds given; the test's own connections go straight to the server.
template <typename Fixture, int CommandTimeoutSeconds>
class BehindProxy : public Fixture {
protected:
    void ChooseServer() override {
        proxy = std::make_unique<test_support::TcpProxy>(this->server.host, this->server.port);
    }
    app::TServiceSettings Settings() const override {
        app::TServiceSettings settings = Fixture::Settings();
        settings.Port = proxy->Port();
        settings.CommandTimeout = CommandTimeoutSeconds;
        return settings;
    }

    std::unique_ptr<test_support::TcpProxy> proxy;
};

// "Literal" or "Set", for the test names.
std::string ReadingName(const ::testing::TestParamInfo<bool>& info);

// Runs the project's MariaDB sandbox script (start, restart, stop) on a data directory of the
// test's own, a start in the sql_mode given (MARIADB_SANDBOX_SQL_MODE); whether it succeeded.
bool Sandbox(const QString& directory, const QString& command,
             const std::optional<QString>& sqlMode = std::nullopt);

// The test on a MariaDB of its own (Sandbox restarts it), stopped when the test ends.
template <typename Fixture>
class OnOwnServer : public Fixture {
protected:
    void ChooseServer() override { this->UseOwnServer(databaseDir, sqlMode); }
    void TearDown() override {
        Fixture::TearDown();
        Sandbox(databaseDir.path(), QStringLiteral("stop"));
    }

    QTemporaryDir databaseDir;
    // The server's sql_mode, for a test that wants another one than the default.
    std::optional<QString> sqlMode;
};

// The environment the service's own program runs in: offscreen, without a configuration file,
// with its state in the directory given.
QProcessEnvironment ProgramEnvironment(const QString& stateDirectory);

// The ops of a virtual printer's document, one "x y size text" string each.
std::vector<std::string> Ops(const QJsonObject& document);

// Texts as UTF-8, for messages.
std::string U8(const std::u16string& text);
std::u16string U16(const std::string& text);

}  // namespace service_test
