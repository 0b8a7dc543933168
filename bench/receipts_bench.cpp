// What each job of the print service costs: the statements it sends (the server's Questions
// counter before and after) and its wall time without the bill's pauses, in the default set
// reading and, where it finishes in seconds, the literal one beside it; for the sample
// restaurant and for large ones made by db/generate-large-restaurant.
//
//   receipts_bench [DISHES ROWS]...   (default: 50 1000 and 500 100000)
//
// Reads the server from TEST_MYSQL_HOST and TEST_MYSQL_PORT (scripts/mariadb-sandbox env) and
// loads the databases with the mariadb client.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/delivery/database_delivery_store.h"
#include "app/delivery/delivering_printers.h"
#include "app/printing/virtual_printers.h"
#include "app/window/vx26.h"
#include "data_access/mysql/mysql_uni_provider.h"
#include "platform/field.h"
#include "platform/text_encoding.h"

namespace {

constexpr const char* Database = "vx26_bench_receipts";

struct TServer {
    QString host;
    int port;
};

// Runs the mariadb client with the SQL as its input.
void Load(const TServer& server, const QByteArray& sql, const QString& database) {
    QProcess client;
    QStringList args = {
        QStringLiteral("--no-defaults"), QStringLiteral("-h"),    server.host, QStringLiteral("-P"),
        QString::number(server.port),    QStringLiteral("-uroot")};
    if (!database.isEmpty()) {
        args << database;
    }
    client.start(QStringLiteral("mariadb"), args);
    client.write(sql);
    client.closeWriteChannel();
    if (!client.waitForFinished(600000) || client.exitCode() != 0) {
        throw std::runtime_error("mariadb failed: " + client.readAllStandardError().toStdString());
    }
}

QByteArray FileText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return file.readAll();
}

QByteArray Generated(int dishes, int rows) {
    QProcess generator;
    generator.start(QStringLiteral(VX26_SOURCE_DIR "/db/generate-large-restaurant"),
                    {QString::number(dishes), QString::number(rows)});
    generator.waitForFinished(60000);
    return generator.readAllStandardOutput();
}

// Every statement the server has answered so far, this one not counted.
long long Questions(data_access::TUniConnection& connection) {
    data_access::TUniQuery query;
    query.SetConnection(&connection);
    query.SQL().Add(u"show global status like 'Questions'");
    query.Open();
    return std::stoll(platform::Utf16ToUtf8(query.Fields().at(1)->AsString()));
}

// What one job cost in one reading.
struct TJobCost {
    std::string Job;
    std::string Type;
    long long Statements = 0;
    double Milliseconds = 0;
};

// A dish range times an item range the literal reading still prints in seconds.
constexpr long long LiteralFeasible = 50000;

// A connection of the bench's own to the server.
void Configure(data_access::TUniConnection& counter, const TServer& server) {
    counter.SetProviderName(u"MySQL");
    counter.SetServer(server.host.toStdU16String());
    counter.SetPort(server.port);
    counter.SetUsername(u"root");
    counter.LoginPrompt = false;
}

// Prints every pending job of the database in the reading; what each cost, in queue order.
std::vector<TJobCost> Measure(const TServer& server, bool literalReads) {
    QTemporaryDir printers;
    for (const char* name : {"0", "1", "2", "3"}) {
        QDir(printers.path()).mkdir(QString::fromLatin1(name));
    }
    app::TServiceSettings settings;
    settings.Server = server.host.toStdU16String();
    settings.Port = server.port;
    settings.Database = platform::Utf8ToUtf16(Database);
    settings.LiteralReads = literalReads;
    // The delivery as the service has it, its spool, state and lease in the database: its cost is
    // the job's. Its documents are sent within the job's check rather than by the printers' own
    // threads, so that what they cost is counted with the job.
    app::TDatabaseDeliveryStore store(settings, app::CopyName(), nullptr);
    auto delivering = std::make_unique<app::TDeliveringPrinters>(
        std::make_unique<app::TVirtualPrinters>(printers.path()), store,
        app::TDeliverySettings{{}, app::TPrinterWatch::Clock::now, false});
    app::TDeliveringPrinters& delivery = *delivering;
    app::TPrinter printer(std::move(delivering));
    app::TForm1 form(settings, printer, delivery, [](const std::exception& error) {
        std::cerr << "receipts_bench: " << error.what() << '\n';
    });
    form.Pause = [](int) {};
    form.settings();
    // Once per database, not per job; the lease is renewed as the service renews it, also through
    // the literal reading's long jobs.
    store.Prepare();
    store.RenewInBackground();

    data_access::TUniConnection counter;
    Configure(counter, server);
    std::vector<TJobCost> costs;
    for (;;) {
        const long long before = Questions(counter);
        const auto start = std::chrono::steady_clock::now();
        form.check_print();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const long long statements = Questions(counter) - before - 1;
        if (form.print_id.empty()) {
            return costs;
        }
        costs.push_back({platform::Utf16ToUtf8(form.print_id),
                         platform::Utf16ToUtf8(form.Memo(app::TMemo::QueueType)), statements,
                         std::chrono::duration<double, std::milli>(elapsed).count()});
    }
}

// The wall time of one statement's round trip on this server, for comparison.
double RoundTripMilliseconds(const TServer& server) {
    data_access::TUniConnection connection;
    Configure(connection, server);
    data_access::TUniQuery query;
    query.SetConnection(&connection);
    query.SQL().Add(u"select 1");
    query.Open();
    constexpr int Rounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Rounds; ++i) {
        query.Close();
        query.Open();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           Rounds;
}

void Run(const TServer& server, const std::string& scenario, const QByteArray& data,
         bool literalToo) {
    Load(server,
         QByteArray("DROP DATABASE IF EXISTS ") + Database + "; CREATE DATABASE " + Database +
             " CHARACTER SET utf8mb4;",
         {});
    Load(server, FileText(QStringLiteral(VX26_SOURCE_DIR "/db/schema.sql")),
         QString::fromLatin1(Database));
    Load(server, data, QString::fromLatin1(Database));
    const std::vector<TJobCost> set = Measure(server, false);
    std::vector<TJobCost> literal;
    if (literalToo) {
        // The jobs again as new ones: their delivery state would have them known as printed.
        Load(server, "UPDATE print SET status='no'; DELETE FROM vx26_delivery",
             QString::fromLatin1(Database));
        literal = Measure(server, true);
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
        std::printf("%-24s job %-3s %-12s %6lld %9.1f ms", scenario.c_str(), set[i].Job.c_str(),
                    set[i].Type.c_str(), set[i].Statements, set[i].Milliseconds);
        if (i < literal.size()) {
            std::printf(" %10lld %10.1f ms", literal[i].Statements, literal[i].Milliseconds);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const char* host = std::getenv("TEST_MYSQL_HOST");
    const char* port = std::getenv("TEST_MYSQL_PORT");
    if (!host || !port) {
        std::cerr << "receipts_bench: set TEST_MYSQL_HOST and TEST_MYSQL_PORT "
                     "(eval \"$(scripts/mariadb-sandbox env)\")\n";
        return 1;
    }
    const TServer server{QString::fromLatin1(host), std::atoi(port)};
    data_access::mysql::RegisterMySQLUniProvider();
    std::vector<std::pair<int, int>> sizes;
    for (int i = 1; i + 1 < argc; i += 2) {
        sizes.emplace_back(std::atoi(argv[i]), std::atoi(argv[i + 1]));
    }
    if (sizes.empty()) {
        sizes = {{50, 1000}, {500, 100000}};
    }
    try {
        std::printf("one statement's round trip: %.3f ms\n", RoundTripMilliseconds(server));
        std::printf("%-24s %-16s %-12s %6s %12s %10s %13s\n", "restaurant", "job", "", "set", "",
                    "literal", "");
        Run(server, "sample restaurant", FileText(QStringLiteral(VX26_SOURCE_DIR "/db/sample.sql")),
            true);
        for (const auto& [dishes, rows] : sizes) {
            Run(server, std::to_string(dishes) + " dishes, " + std::to_string(rows) + " rows",
                Generated(dishes, rows), static_cast<long long>(dishes) * rows <= LiteralFeasible);
        }
    } catch (const std::exception& error) {
        std::cerr << "receipts_bench: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
