/*
 * Gives the window tests a throwaway MariaDB database built from db/schema.sql, four virtual
 * printers in a temporary directory, and helpers that run SQL and read back what was printed.
 * SetUp runs in a fixed order: the base server setup, ChooseServer (which may move to a private
 * server or skip), a fixed clock, the connection, the database, the printer directories and the
 * printer chain. Execute and Value each open a fresh command on the one set-up connection.
 * Documents, Texts and DocumentCount read the JSON files the virtual printers write. TearDown
 * destroys the window before it drops the database.
 */
#include "tests/app/window/service_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/printing/virtual_printers.h"
#include "data_access/mysql/mysql_uni_provider.h"
#include "platform/date_time.h"
#include "platform/field.h"
#include "platform/format_settings.h"
#include "platform/text_encoding.h"
#include "tests/support/bounded_wait.h"

namespace service_test {

std::string U8(const std::u16string& text) {
    return platform::Utf16ToUtf8(text);
}

std::u16string U16(const std::string& text) {
    return platform::Utf8ToUtf16(text);
}

// Each op becomes one string; a missing field reads as 0 or as empty text, so
// {"x":10,"y":20,"size":12,"text":"Чай"} gives "10 20 12 Чай".
std::vector<std::string> Ops(const QJsonObject& document) {
    std::vector<std::string> ops;
    for (const QJsonValue& value : document[QStringLiteral("ops")].toArray()) {
        const QJsonObject op = value.toObject();
        ops.push_back(std::to_string(op[QStringLiteral("x")].toInt()) + " " +
                      std::to_string(op[QStringLiteral("y")].toInt()) + " " +
                      std::to_string(op[QStringLiteral("size")].toInt()) + " " +
                      op[QStringLiteral("text")].toString().toStdString());
    }
    return ops;
}

namespace {

// The statements of a file of the source tree: the text between semicolons that end a line.
std::vector<std::string> FileStatements(const std::string& path) {
    std::ifstream file(std::string(VX26_SOURCE_DIR) + "/" + path);
    std::vector<std::string> statements;
    std::string line;
    std::string statement;
    while (std::getline(file, line)) {
        // Only lines that begin with "--" are skipped; an indented comment stays in the statement.
        if (line.starts_with("--")) {
            continue;
        }
        statement += line + "\n";
        if (line.ends_with(";")) {
            // Drops the trailing ";\n", so "create table a (x int);" becomes "create table a (x
            // int)". Lines inside a statement keep their newlines. Text after the last ";" is
            // never returned, and a file that cannot be opened yields no statements.
            statements.push_back(statement.substr(0, statement.size() - 2));
            statement.clear();
        }
    }
    return statements;
}

}  // namespace

// The process id in the name keeps test processes that run at the same time on separate databases.
ServiceTest::ServiceTest()
    : Database("vx26_service_" + std::to_string(QCoreApplication::applicationPid())) {}

void ServiceTest::SetUp() {
    ServerTest::SetUp();
    // A skip or fatal failure in any earlier step stops SetUp before the connection is configured.
    // TearDown detects this from the empty provider name.
    if (IsSkipped()) {
        return;
    }
    ChooseServer();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    platform::FormatSettings() = platform::TFormatSettings{};
    // The clock stays fixed for the whole test so that dates on documents repeat from run to run;
    // TearDown clears it.
    platform::SetClock([] { return platform::EncodeDateTime(2026, 12, 10, 14, 5, 9, 0); });
    data_access::mysql::RegisterMySQLUniProvider();
    FSetup.SetProviderName(u"MySQL");
    FSetup.SetServer(U16(server.host));
    FSetup.SetPort(server.port);
    FSetup.SetUsername(U16(server.user));
    FSetup.SpecificOptions().Add(u"UseUnicode=True");
    FSetup.LoginPrompt = false;
    CreateDatabase();
    ASSERT_TRUE(printersDir.isValid());
    for (const char* name : {"0-kassa", "1-kitchen", "2-bar", "3-control"}) {
        ASSERT_TRUE(QDir(printersDir.path()).mkdir(QString::fromLatin1(name)));
    }
    UsePrinters(std::make_unique<app::TVirtualPrinters>(printersDir.path()));
}

void ServiceTest::UsePrinters(std::unique_ptr<app::TPrinterBackend> printers,
                              std::map<int, app::TBackupPrinter> backups) {
    // The printer chain logs its lines into logged, the same list the window's Log writes to.
    auto state = std::make_unique<app::TDatabaseDeliveryStore>(
        Settings(), app::CopyName(),
        [this](app::TLogPriority, const QString& line) { logged.push_back(line.toStdString()); });
    auto delivering = std::make_unique<app::TDeliveringPrinters>(
        std::move(printers), *state,
        app::TDeliverySettings{std::move(backups), [this] { return watchNow; }, false});
    // This raw pointer stays valid only while printer owns the delivering printers.
    delivery = delivering.get();
    // The printers that use the earlier store go first.
    printer = std::make_unique<app::TPrinter>(std::move(delivering));
    store = std::move(state);
}

std::unique_ptr<app::TDatabaseDeliveryStore> ServiceTest::AnotherCopy(const QString& name) const {
    // No log callback is given, so this copy's lines go nowhere.
    return std::make_unique<app::TDatabaseDeliveryStore>(ServiceTest::Settings(), name, nullptr);
}

void ServiceTest::CreateDatabase() {
    // The drop and create run with no database selected, because the database may not exist yet or
    // is about to be dropped.
    FSetup.SetDatabase(u"");
    Execute(u"drop database if exists " + U16(Database));
    Execute(u"create database " + U16(Database) + u" default charset utf8mb4");
    FSetup.SetDatabase(U16(Database));
    Load("db/schema.sql");
}

void ServiceTest::Load(const std::string& path) {
    for (const std::string& statement : FileStatements(path)) {
        Execute(U16(statement));
    }
}

void ServiceTest::TearDown() {
    // The window goes first, so that none of its connections or timers outlive the database.
    form.reset();
    // Not when the test's own server could not be had.
    if (!IsSkipped() && !FSetup.ProviderName().empty()) {
        FSetup.SetDatabase(u"");
        Execute(u"drop database if exists " + U16(Database));
    }
    platform::SetClock(nullptr);
}

void ServiceTest::Execute(const std::u16string& sql) {
    data_access::TUniSQL command;
    command.SetConnection(&FSetup);
    command.SQL().Add(sql);
    command.Execute();
}

std::u16string ServiceTest::Value(const std::u16string& sql) {
    data_access::TUniQuery query;
    query.SetConnection(&FSetup);
    query.SQL().Add(sql);
    query.Open();
    // A statement that returns no columns gives an empty string instead of failing.
    return query.Fields().empty() ? std::u16string() : query.Fields().front()->AsString();
}

bool ServiceTest::AllPrinted(int milliseconds) {
    return test_support::Within(milliseconds, [this] {
        // Compares the count as text, so every job must have left status 'no' before the wait
        // ends.
        return Value(u"select count(*) from print where status='no'") == u"0";
    });
}

void ServiceTest::InsertSettings() {
    Execute(
        u"insert into settings (name, value) values ('oragnization', 'Кафе «Самал»'), "
        u"('title', 'пр. Абая 52'), ('control_printer', '1'), ('printer_timer', '3'), "
        u"('printer_total', '0'), ('name_check_left', '40'), ('title_check_left', '60')");
}

void ServiceTest::InsertPrinters() {
    Execute(
        u"insert into printers (id, name, port) values (1, 'KASSA', 0), (2, 'KITCHEN', 1), "
        u"(3, 'BAR', 2), (4, 'CONTROL', 3)");
}

void ServiceTest::InsertSmallOrder() {
    InsertPrinters();
    Execute(u"insert into cat_tables (id, name) values (1, 'Зал')");
    Execute(u"insert into tables (id, name, procent, cat_tables) values (3, '3', 10, 1)");
    Execute(u"insert into menu (id, name) values (1, 'Борщ'), (2, 'Плов'), (3, 'Чай')");
    // The dish prices add up to 5000, and the two payment rows net to 5500.
    Execute(
        u"insert into zakaz (id, date_open, date_close, client, tables, waitres) values "
        u"(12, 1765360800, 1765364400, null, 3, 'Айгерим')");
    Execute(
        u"insert into podzakaz (zakaz, podzakaz, menu, kolvo, price, printer) values "
        u"(12, 1, 1, 1, 1800, 2), (12, 1, 2, 1, 2600, 2), (12, 2, 3, 1, 600, 3)");
    Execute(u"insert into type_pay (id, name) values (1, 'Наличные')");
    Execute(u"insert into pay (zakaz, type_pay, cash_pay) values (12, 1, 6000), (12, 1, -500)");
}

void ServiceTest::InsertQuickRestaurant() {
    InsertSettings();
    Execute(u"update settings set value='1' where name='printer_timer'");
    InsertSmallOrder();
}

app::TServiceSettings ServiceTest::Settings() const {
    app::TServiceSettings settings;
    // Only the connection fields are set; everything else keeps TServiceSettings' defaults.
    // BothReadingsTest and BehindProxy build on this result.
    settings.Server = U16(server.host);
    settings.Port = server.port;
    settings.Username = U16(server.user);
    settings.Database = U16(Database);
    return settings;
}

QStringList ServiceTest::DatabaseArguments() const {
    return {QStringLiteral("--server"),   QString::fromStdString(server.host),
            QStringLiteral("--port"),     QString::number(server.port),
            QStringLiteral("--database"), QString::fromStdString(Database)};
}

bool Sandbox(const QString& directory, const QString& command,
             const std::optional<QString>& sqlMode) {
    // A start on a busy machine gets a second try; what failed is said in the test's output.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QProcess script;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MARIADB_SANDBOX_DIR"), directory);
        // An inherited MARIADB_SANDBOX_SQL_MODE is removed so that nullopt really means the
        // server's default mode.
        environment.remove(QStringLiteral("MARIADB_SANDBOX_SQL_MODE"));
        if (sqlMode) {
            environment.insert(QStringLiteral("MARIADB_SANDBOX_SQL_MODE"), *sqlMode);
        }
        script.setProcessEnvironment(environment);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral(VX26_SOURCE_DIR "/scripts/mariadb-sandbox"), {command});
        // A run that takes longer than two minutes counts as a failure, just like a nonzero exit
        // code.
        if (script.waitForFinished(120000) && script.exitCode() == 0) {
            return true;
        }
        std::cerr << "mariadb-sandbox " << command.toStdString() << " failed:\n"
                  << script.readAll().toStdString() << '\n';
        // Only a start is retried; a failed restart or stop is reported once.
        if (command != QLatin1String("start")) {
            break;
        }
    }
    return false;
}

void ServiceTest::UseOwnServer(const QTemporaryDir& directory,
                               const std::optional<QString>& sqlMode) {
    ASSERT_TRUE(directory.isValid());
    ASSERT_TRUE(Sandbox(directory.path(), QStringLiteral("start"), sqlMode));
    QFile portFile(directory.path() + QStringLiteral("/port"));
    ASSERT_TRUE(portFile.open(QIODevice::ReadOnly));
    server.host = "127.0.0.1";
    // The sandbox script leaves the port in a file named port in the data directory. Text that is
    // not a number reads as port 0.
    server.port = portFile.readAll().trimmed().toInt();
}

QProcessEnvironment ProgramEnvironment(const QString& stateDirectory) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Both configuration paths point to a directory that does not exist, so the program finds no
    // configuration file there.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/nonexistent"));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("/nonexistent"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateDirectory);
    return environment;
}

app::TServiceSettings BothReadingsTest::Settings() const {
    app::TServiceSettings settings = ServiceTest::Settings();
    // GetParam() true selects the literal reading, and ReadingName labels it "Literal".
    settings.LiteralReads = GetParam();
    return settings;
}

std::string ReadingName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Literal" : "Set";
}

std::vector<QJsonObject> ServiceTest::Documents(const QString& printerName,
                                                QString directory) const {
    if (directory.isEmpty()) {
        directory = printersDir.path();
    }
    const QDir dir(directory + QLatin1Char('/') + printerName);
    std::vector<QJsonObject> documents;
    // Sorting by file name gives the oldest-first order only while the printers name their files
    // in writing order. A printer directory that does not exist yields no documents.
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::ReadOnly);
        // A file that cannot be read or is not valid JSON still counts, as an empty object.
        documents.push_back(QJsonDocument::fromJson(file.readAll()).object());
    }
    return documents;
}

std::vector<std::string> ServiceTest::Texts(const char* printer) const {
    std::vector<std::string> texts;
    for (const QJsonObject& document : Documents(QString::fromLatin1(printer))) {
        std::string text;
        for (const std::string& op : Ops(document)) {
            // Each op is followed by a newline, so a document with two ops reads "op1\nop2\n".
            text += op + "\n";
        }
        texts.push_back(text);
    }
    return texts;
}

int ServiceTest::DocumentCount() const {
    int count = 0;
    // Counts the same four printer directories that SetUp creates; printers in another directory
    // are not counted.
    for (const char* name : {"0-kassa", "1-kitchen", "2-bar", "3-control"}) {
        count += int(Documents(QString::fromLatin1(name)).size());
    }
    return count;
}

}  // namespace service_test
