#include "app/delivery/database_delivery_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "app/delivery/service_tables.h"
#include "data_access/mysql/mysql_uni_provider.h"
#include "platform/field.h"
#include "platform/secret.h"
#include "tests/support/raised_message.h"
#include "tests/support/server_test.h"

// The delivery state and the queue's lease in a database of the throwaway server, as copies of
// the service on several machines share them.

namespace {

using namespace std::chrono_literals;
using app::ELeaseLost;
using app::TDatabaseDeliveryStore;
using app::TDocumentKey;
using app::TJobIdentity;
using Clock = app::TQueueLease::Clock;
using test_support::RaisedMessage;

const TJobIdentity Job{"7", "podzakaz", "12", "1"};
const TDocumentKey Kitchen{"7", "ticket", "KITCHEN", 0};
const TDocumentKey Control{"7", "control-ticket", "CONTROL", 0};

std::string U8(const std::u16string& text) {
    return QString::fromStdU16String(text).toStdString();
}

std::u16string U16(const std::string& text) {
    return QString::fromStdString(text).toStdU16String();
}

// The job's document as its routine put it into the spool, on printer 1.
app::TSpooledDocument Spooled(const TDocumentKey& key, QByteArray content = "drawn") {
    return {Job, key, 1, key == Kitchen ? 0 : 1, std::move(content)};
}

class DeliveryStoreTest : public test_support::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        data_access::mysql::RegisterMySQLUniProvider();
        setup.SetProviderName(u"MySQL");
        setup.SetServer(platform::String(server.host.begin(), server.host.end()));
        setup.SetPort(server.port);
        setup.SetUsername(u"root");
        setup.LoginPrompt = false;
        Execute(u"drop database if exists " + Database());
        Execute(u"create database " + Database() + u" default charset utf8mb4");
        setup.SetDatabase(Database());
        Execute(
            u"create table print (id int not null auto_increment primary key, type varchar(20) "
            u"not null, status varchar(5) not null default 'no', zakaz int not null, podzakaz int "
            u"null)");
        Execute(
            u"insert into print (id, type, status, zakaz, podzakaz) values (7, 'podzakaz', "
            u"'no', 12, 1)");
    }
    void TearDown() override {
        if (!IsSkipped()) {
            setup.SetDatabase(u"");
            Execute(u"drop database if exists " + Database());
        }
    }

    std::u16string Database() const {
        return u"vx26_store_" +
               QString::number(QCoreApplication::applicationPid()).toStdU16String();
    }
    app::TServiceSettings Settings() const {
        app::TServiceSettings settings;
        settings.Server = platform::String(server.host.begin(), server.host.end());
        settings.Port = server.port;
        settings.Database = Database();
        return settings;
    }
    // A copy of the service by the name given, on the clock given.
    std::unique_ptr<TDatabaseDeliveryStore> Copy(
        const char* name, std::function<Clock::time_point()> now = nullptr,
        std::optional<app::TServiceSettings> settings = {}) {
        return std::make_unique<TDatabaseDeliveryStore>(
            settings.value_or(Settings()), QString::fromLatin1(name),
            [this](app::TLogPriority, const QString& line) {
                logged.push_back(line.toStdString());
            },
            now ? std::move(now) : [] { return Clock::now(); });
    }
    void Execute(const std::u16string& sql) {
        data_access::TUniSQL command;
        command.SetConnection(&setup);
        command.SQL().Add(sql);
        command.Execute();
    }
    std::u16string Value(const std::u16string& sql) {
        data_access::TUniQuery query;
        query.SetConnection(&setup);
        query.SQL().Add(sql);
        query.Open();
        return query.Eof() ? u"(none)" : query.Fields().front()->AsString();
    }
    long long Number(const std::u16string& sql) {
        return QString::fromStdU16String(Value(sql)).toLongLong();
    }
    // The lease runs out now, as it would once its holder stopped renewing it.
    void Expire() {
        Execute(u"update vx26_lease set expires = utc_timestamp(6) - interval 1 second");
    }
    std::u16string Document(const TDocumentKey& key) {
        return Value(
            u"select concat_ws(' ', state, tries, device, written_by) from vx26_delivery "
            u"where printer = '" +
            key.Printer.toStdU16String() + u"'");
    }

    data_access::TUniConnection setup;
    std::vector<std::string> logged;
};

// The first copy makes the tables, and the lease's row.
TEST_F(DeliveryStoreTest, TheFirstCopyMakesTheTables) {
    const std::u16string tables =
        u"select group_concat(table_name order by table_name) from information_schema.tables "
        u"where table_schema = database() and table_name like 'vx26%'";
    EXPECT_EQ(Value(tables), u"");
    const auto copy = Copy("a/1/1");
    EXPECT_TRUE(copy->Hold());
    EXPECT_EQ(Value(tables), u"vx26_delivery,vx26_lease,vx26_spool,vx26_spool_job");
    EXPECT_EQ(Value(u"select concat(queue, ' ', holder, ' ', token) from vx26_lease"),
              u"print a/1/1 1");
}

// An account that may not create tables, on a database without them, is told which file to run;
// once an installer ran it, the account works with the tables.
TEST_F(DeliveryStoreTest, AnAccountThatMayNotCreateTheTablesIsToldWhichFileToRun) {
    const std::u16string user = u"vx26_store_" + Database().substr(11);
    const std::u16string account = u"'" + user + u"'@'127.0.0.1'";
    Execute(u"create user if not exists " + account + u" identified by 'secret'");
    Execute(u"grant select, insert, update, delete on " + Database() + u".* to " + account);
    app::TServiceSettings settings = Settings();
    settings.Username = user;
    settings.Password = std::make_shared<const platform::TSecret>(std::string_view("secret"));
    const std::string message =
        RaisedMessage<app::EDeliveryRecord>([&] { Copy("a/1/1", nullptr, settings)->Prepare(); });
    EXPECT_NE(message.find("the service's tables vx26_delivery, vx26_lease, vx26_spool, "
                           "vx26_spool_job are missing from database " +
                           std::string(QString::fromStdU16String(Database()).toStdString()) +
                           " and cannot be made ("),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("run /usr/share/vx26/service-tables.sql (db/service-tables.sql in the "
                           "source) in that database"),
              std::string::npos)
        << message;

    // As an installer runs it.
    QProcess client;
    client.setStandardInputFile(QStringLiteral(VX26_SOURCE_DIR "/db/service-tables.sql"));
    client.start(
        QStringLiteral("mariadb"),
        {QStringLiteral("--no-defaults"), QStringLiteral("-h"), QString::fromStdString(server.host),
         QStringLiteral("-P"), QString::number(server.port), QStringLiteral("-uroot"),
         QString::fromStdU16String(Database())});
    ASSERT_TRUE(client.waitForFinished(60000));
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    const auto copy = Copy("a/1/1", nullptr, settings);
    EXPECT_TRUE(copy->Hold());
    copy->Spool(Spooled(Kitchen));
    copy->Sending(Job, Kitchen, "escpos://10.0.0.5");
    copy->Confirm(Job, Kitchen);
    EXPECT_EQ(Document(Kitchen), u"confirmed 1 escpos://10.0.0.5 a/1/1");
    Execute(u"drop user " + account);
}

// An account that lacks a right the service needs, on tables an administrator made, is told at
// the start what it lacks and the GRANT statements that give it, with the tables' file; once an
// administrator ran them, the account does all the service does, the mark of a job included.
TEST_F(DeliveryStoreTest, AnAccountThatLacksARightIsToldWhatToGrant) {
    const std::u16string user = u"vx26_rights_" + Database().substr(11);
    const std::string account = "'" + U8(user) + "'@'127.0.0.1'";
    const std::string database = U8(Database());
    const std::u16string tables[] = {u"vx26_delivery", u"vx26_lease", u"vx26_spool",
                                     u"vx26_spool_job"};
    const std::u16string all = u"SELECT, INSERT, UPDATE, DELETE";
    const struct {
        const char* name;
        // What the account may do on each of the service's tables (none when empty), on the
        // spool where it differs, and on print.
        std::u16string service;
        std::u16string spool;
        std::u16string print;
        // What the message says it lacks; the GRANT statements, by table, that it gives.
        std::string lacks;
        std::vector<std::pair<std::string, std::string>> grants;
    } cases[] = {
        {"SELECT",
         u"INSERT, UPDATE, DELETE",
         {},
         u"SELECT, UPDATE (status)",
         "SELECT on vx26_delivery, vx26_lease, vx26_spool, vx26_spool_job",
         {{"vx26_delivery", "SELECT"},
          {"vx26_lease", "SELECT"},
          {"vx26_spool", "SELECT"},
          {"vx26_spool_job", "SELECT"}}},
        {"INSERT",
         u"SELECT, UPDATE, DELETE",
         {},
         u"SELECT, UPDATE (status)",
         "INSERT on vx26_delivery, vx26_lease, vx26_spool, vx26_spool_job",
         {{"vx26_delivery", "INSERT"},
          {"vx26_lease", "INSERT"},
          {"vx26_spool", "INSERT"},
          {"vx26_spool_job", "INSERT"}}},
        {"UPDATE",
         u"SELECT, INSERT, DELETE",
         {},
         u"SELECT, UPDATE (status)",
         "UPDATE on vx26_delivery, vx26_lease, vx26_spool, vx26_spool_job",
         {{"vx26_delivery", "UPDATE"},
          {"vx26_lease", "UPDATE"},
          {"vx26_spool", "UPDATE"},
          {"vx26_spool_job", "UPDATE"}}},
        {"DELETE",
         u"SELECT, INSERT, UPDATE",
         {},
         u"SELECT, UPDATE (status)",
         "DELETE on vx26_delivery, vx26_lease, vx26_spool, vx26_spool_job",
         {{"vx26_delivery", "DELETE"},
          {"vx26_lease", "DELETE"},
          {"vx26_spool", "DELETE"},
          {"vx26_spool_job", "DELETE"}}},
        {"INSERT and DELETE on the spool",
         all,
         u"SELECT, UPDATE",
         u"SELECT, UPDATE (status)",
         "INSERT on vx26_spool; DELETE on vx26_spool",
         {{"vx26_spool", "INSERT, DELETE"}}},
        {"the mark",
         all,
         {},
         u"SELECT",
         "UPDATE (status) on print",
         {{"print", "UPDATE (status)"}}},
    };
    // As an installer makes them.
    Copy("installer/1/1")->Prepare();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Execute(u"create user " + U16(account) + u" identified by 'secret'");
        for (const std::u16string& table : tables) {
            const std::u16string& rights =
                table == u"vx26_spool" && !c.spool.empty() ? c.spool : c.service;
            Execute(u"grant " + rights + u" on " + Database() + u"." + table + u" to " +
                    U16(account));
        }
        Execute(u"grant " + c.print + u" on " + Database() + u".print to " + U16(account));
        app::TServiceSettings settings = Settings();
        settings.Username = user;
        settings.Password = std::make_shared<const platform::TSecret>(std::string_view("secret"));

        const std::string message = RaisedMessage<app::EDeliveryRecord>(
            [&] { Copy("a/1/1", nullptr, settings)->Prepare(); });
        std::string grants;
        for (const auto& [table, privileges] : c.grants) {
            grants += (grants.empty() ? "" : " ") + ("GRANT " + privileges + " ON `" + database +
                                                     "`.`" + table + "` TO " + account + ";");
        }
        EXPECT_EQ(message, "the service's account " + account +
                               " lacks rights it needs in database " + database + ": " + c.lacks +
                               ". Run as an administrator: " + grants +
                               " (the service's own tables are made by "
                               "/usr/share/vx26/service-tables.sql (db/service-tables.sql in the "
                               "source))");

        // As an administrator runs them.
        for (const auto& [table, privileges] : c.grants) {
            Execute(U16("grant " + privileges + " on `" + database + "`.`" + table + "` to " +
                        account));
        }
        Execute(u"update print set status = 'no'");
        {
            const auto copy = Copy("a/1/1", nullptr, settings);
            EXPECT_TRUE(copy->Hold());
            copy->Spool(Spooled(Kitchen));
            EXPECT_TRUE(copy->Sending(Job, Kitchen, "escpos://10.0.0.5"));
            copy->Confirm(Job, Kitchen);
            copy->EndJob(Job, 1);
            EXPECT_EQ(copy->Contents().Documents.size(), 0u);
            copy->Mark(Job);
        }
        EXPECT_EQ(Value(u"select status from print where id = 7"), u"yes");
        EXPECT_EQ(Document(Kitchen), u"confirmed 1 escpos://10.0.0.5 a/1/1");
        Execute(u"drop user " + U16(account));
        for (const char16_t* table : {u"vx26_delivery", u"vx26_spool", u"vx26_spool_job"}) {
            Execute(u"delete from " + std::u16string(table));
        }
    }
}

// An account without any right on the service's tables, which an administrator made, cannot see
// them: it is told to run the tables' file, which leaves them as they are, and the GRANT
// statements that let it use them.
TEST_F(DeliveryStoreTest, AnAccountThatCannotSeeTheTablesIsToldWhatToGrant) {
    const std::u16string user = u"vx26_blind_" + Database().substr(11);
    const std::string account = "'" + U8(user) + "'@'127.0.0.1'";
    const std::string database = U8(Database());
    Copy("installer/1/1")->Prepare();
    Execute(u"create user " + U16(account) + u" identified by 'secret'");
    Execute(u"grant select, update (status) on " + Database() + u".print to " + U16(account));
    app::TServiceSettings settings = Settings();
    settings.Username = user;
    settings.Password = std::make_shared<const platform::TSecret>(std::string_view("secret"));

    const std::string message =
        RaisedMessage<app::EDeliveryRecord>([&] { Copy("a/1/1", nullptr, settings)->Prepare(); });
    EXPECT_NE(message.find("the service's tables vx26_delivery, vx26_lease, vx26_spool, "
                           "vx26_spool_job are missing from database " +
                           database + " and cannot be made (42000: CREATE command denied"),
              std::string::npos)
        << message;
    std::vector<std::string> grants;
    for (const char* table : {"vx26_delivery", "vx26_lease", "vx26_spool", "vx26_spool_job"}) {
        grants.push_back("GRANT SELECT, INSERT, UPDATE, DELETE ON `" + database + "`.`" + table +
                         "` TO " + account + ";");
    }
    EXPECT_NE(message.find("): run /usr/share/vx26/service-tables.sql (db/service-tables.sql in "
                           "the source) in that database as an account that may create tables, "
                           "then: " +
                           grants[0] + " " + grants[1] + " " + grants[2] + " " + grants[3]),
              std::string::npos)
        << message;

    for (const std::string& grant : grants) {
        Execute(U16(grant.substr(0, grant.size() - 1)));
    }
    const auto copy = Copy("a/1/1", nullptr, settings);
    EXPECT_TRUE(copy->Hold());
    copy->Mark(Job);
    EXPECT_EQ(Value(u"select status from print where id = 7"), u"yes");
    Execute(u"drop user " + U16(account));
}

// One copy holds the queue at a time; another takes it once the lease expired, with a greater
// token, and from then on every write of the first (a document's state, the job's mark) changes
// nothing: it is told it lost the queue.
TEST_F(DeliveryStoreTest, AWriteWithAStaleTokenChangesNothing) {
    const auto first = Copy("pc1/100/aa");
    const auto second = Copy("pc2/200/bb");
    ASSERT_TRUE(first->Hold());
    EXPECT_FALSE(second->Hold());
    EXPECT_EQ(second->Holder(), "pc1, pid 100");
    const long long firstToken = Number(u"select token from vx26_lease");
    first->Sending(Job, Kitchen, "escpos://kitchen");

    Expire();
    ASSERT_TRUE(second->Hold());
    EXPECT_GT(Number(u"select token from vx26_lease"), firstToken);
    const struct {
        const char* what;
        std::function<void()> write;
    } writes[] = {
        {"sending", [&] { first->Sending(Job, Control, "escpos://control"); }},
        {"confirm", [&] { first->Confirm(Job, Kitchen); }},
        {"not printed", [&] { first->NotPrinted(Job, Kitchen); }},
        {"mark", [&] { first->Mark(Job); }},
        {"spool", [&] { first->Spool(Spooled(Control)); }},
        {"end", [&] { first->EndJob(Job, 2); }},
    };
    for (const auto& w : writes) {
        EXPECT_NE(RaisedMessage<ELeaseLost>(w.write).find(
                      "this copy no longer prints the queue of database "),
                  std::string::npos)
            << w.what;
    }
    EXPECT_EQ(Document(Kitchen), u"sending 1 escpos://kitchen pc1/100/aa");
    // Made before the fenced write, it says that nothing was sent.
    EXPECT_EQ(Document(Control), u"not printed 0  pc1/100/aa");
    EXPECT_EQ(Value(u"select status from print where id = 7"), u"no");
    EXPECT_FALSE(first->Hold());
    EXPECT_EQ(logged.back(), "this copy lost the queue of database " +
                                 QString::fromStdU16String(Database()).toStdString() +
                                 " to another copy of vx26 (pc2, pid 200); it prints nothing "
                                 "more until it can take over");

    EXPECT_EQ(Value(u"select count(*) from vx26_spool"), u"0");
    EXPECT_EQ(Value(u"select count(*) from vx26_spool_job"), u"0");

    // The copy that holds the queue sees what the first left: the kitchen's ticket may be out.
    EXPECT_FALSE(second->Read(Job).Delivered(Kitchen));
    EXPECT_EQ(second->Read(Job).UncertainTries(Kitchen), 1);
    second->Sending(Job, Kitchen, "escpos://kitchen");
    second->Confirm(Job, Kitchen);
    second->Mark(Job);
    EXPECT_EQ(Document(Kitchen), u"confirmed 2 escpos://kitchen pc2/200/bb");
    EXPECT_EQ(second->Read(Job).UncertainTries(Kitchen), 1);
    EXPECT_EQ(Value(u"select status from print where id = 7"), u"yes");
}

// What a copy finds in the spool when it takes the queue over: the documents of pending jobs not
// yet confirmed, byte for byte as their routine drew them, with their tries that may have put
// them on paper, and the jobs whose routines ended. A document spooled again keeps its first
// drawing; the documents of a job no longer pending are not found, nor sent.
TEST_F(DeliveryStoreTest, TheSpoolHoldsTheDocumentsAsDrawnUntilConfirmed) {
    QByteArray everyByte;
    for (int byte = 0; byte < 256; ++byte) {
        everyByte.append(char(byte));
    }
    auto first = Copy("a/1/1");
    ASSERT_TRUE(first->Hold());
    first->Spool(Spooled(Kitchen, everyByte));
    first->Spool(Spooled(Control, "control"));
    first->Spool(Spooled(Kitchen, "drawn again"));
    first->EndJob(Job, 2);
    first->Sending(Job, Kitchen, "escpos://kitchen");
    Execute(
        u"insert into print (id, type, status, zakaz, podzakaz) values (8, 'podzakaz', "
        u"'yes', 12, 2)");
    const TJobIdentity marked{"8", "podzakaz", "12", "2"};
    first->Spool({marked, {"8", "ticket", "KITCHEN", 0}, 1, 0, "marked"});
    first->EndJob(marked, 1);
    first.reset();

    const auto second = Copy("b/2/2");
    ASSERT_TRUE(second->Hold());
    app::TSpoolContents contents = second->Contents();
    ASSERT_EQ(contents.Documents.size(), 2u);
    std::map<QString, app::TPendingDocument> found;
    for (const app::TPendingDocument& pending : contents.Documents) {
        found[pending.Document.Key.Printer] = pending;
    }
    EXPECT_EQ(found["KITCHEN"].Document.Content, everyByte);
    EXPECT_EQ(found["KITCHEN"].Document.Job, Job);
    EXPECT_EQ(found["KITCHEN"].Document.Key, Kitchen);
    EXPECT_EQ(found["KITCHEN"].Document.Printer, 1);
    EXPECT_EQ(found["KITCHEN"].UncertainTries, 1);
    EXPECT_EQ(found["CONTROL"].Document.Content, "control");
    EXPECT_EQ(found["CONTROL"].Document.Order, 1);
    EXPECT_EQ(found["CONTROL"].UncertainTries, 0);
    EXPECT_LT(found["CONTROL"].Age, 60s);
    EXPECT_EQ(contents.Ended, std::vector<TJobIdentity>{Job});

    second->Sending(Job, Kitchen, "escpos://kitchen");
    second->Confirm(Job, Kitchen);
    contents = second->Contents();
    ASSERT_EQ(contents.Documents.size(), 1u);
    EXPECT_EQ(contents.Documents[0].Document.Key, Control);

    // The job marked by hand (an order cancelled) while its control ticket waits: it is not
    // sent, and nothing says it may have been.
    Execute(u"update print set status = 'yes' where id = 7");
    EXPECT_FALSE(second->Sending(Job, Control, "escpos://control"));
    EXPECT_EQ(Document(Control), u"not printed 0  a/1/1");
    EXPECT_TRUE(second->Contents().Documents.empty());
}

// The service's names for its printers, as the restaurant's printers rows give them by port:
// two rows on one port name it both; a port that is no index names nothing.
TEST_F(DeliveryStoreTest, ThePrintersRowsNameThePrinters) {
    Execute(u"create table printers (id int primary key, name varchar(50), port varchar(10))");
    Execute(
        u"insert into printers values (1, 'KASSA', '0'), (2, 'KITCHEN', '1'), (3, 'BAR', ' 1'), "
        u"(4, 'CONTROL', 'x'), (5, 'DRINKS', '-2'), (6, '', '3')");
    const auto copy = Copy("a/1/1");
    const std::map<int, std::set<QString>> expected = {{0, {"KASSA"}}, {1, {"BAR", "KITCHEN"}}};
    EXPECT_EQ(copy->PrinterRoles(), expected);
}

// A taking of this copy's that went through on the server while its answer was lost (the node
// died with it): the row names this copy, and the copy holds the queue by the row's token rather
// than standing by for another copy that does not exist.
TEST_F(DeliveryStoreTest, ATakingWhoseAnswerWasLostIsKnownAsThisCopys) {
    const auto copy = Copy("a/1/1");
    ASSERT_TRUE(copy->Hold());
    Execute(
        u"update vx26_lease set token = token + 1, expires = utc_timestamp(6) + interval 10 "
        u"second");
    EXPECT_TRUE(copy->Hold());
    copy->Sending(Job, Kitchen, "escpos://kitchen");
    EXPECT_EQ(Document(Kitchen), u"sending 1 escpos://kitchen a/1/1");
    EXPECT_EQ(logged,
              std::vector<std::string>{"this copy prints the queue of database " +
                                       QString::fromStdU16String(Database()).toStdString()});
}

// What a copy reads of a job is by its identity: a job id used again for another job has no
// state; the same job coming back has all of it. A copy that goes gives the queue up at once.
TEST_F(DeliveryStoreTest, AJobsStateIsKnownByItsIdentity) {
    auto first = Copy("a/1/1");
    ASSERT_TRUE(first->Hold());
    first->Spool(Spooled(Kitchen));
    first->Sending(Job, Kitchen, "escpos://kitchen");
    first->Confirm(Job, Kitchen);
    first->Mark(Job);
    first.reset();
    const auto later = Copy("b/2/2");
    ASSERT_TRUE(later->Hold());
    EXPECT_TRUE(later->Read(Job).Delivered(Kitchen));
    EXPECT_EQ(later->Read(Job).UncertainTries(Kitchen), 0);
    EXPECT_TRUE(later->Read(Job).Spooled.contains(Kitchen));
    for (const TJobIdentity& other :
         {TJobIdentity{"7", "podzakaz", "13", "1"}, TJobIdentity{"7", "predcheck", "12", ""}}) {
        EXPECT_FALSE(later->Read(other).Delivered(Kitchen)) << other.Type.toStdString();
        EXPECT_TRUE(later->Read(other).Spooled.empty()) << other.Type.toStdString();
    }
}

// Before a document goes out the lease must have some seconds of its term left on the copy's
// own clock: a renewal that came back too late (a statement that took most of the term) sends
// nothing, and takes its try back.
TEST_F(DeliveryStoreTest, ARenewalThatCameBackTooLateSendsNothing) {
    Clock::time_point now{};
    std::chrono::seconds step{0};
    const auto copy = Copy("a/1/1", [&] { return now += step; });
    ASSERT_TRUE(copy->Hold());
    const app::TWriteFence fence = copy->Fence(*copy->Holding());
    step = 8s;
    EXPECT_NE(RaisedMessage<ELeaseLost>([&] {
                  copy->Sending(Job, Kitchen, "escpos://kitchen");
              }).find("renewed too late to send a document safely"),
              std::string::npos);
    EXPECT_EQ(Document(Kitchen), u"not printed 0 escpos://kitchen a/1/1");
    EXPECT_EQ(copy->Read(Job).UncertainTries(Kitchen), 0);
    step = 0s;
    copy->Sending(Job, Kitchen, "escpos://kitchen");
    EXPECT_EQ(Document(Kitchen), u"sending 1 escpos://kitchen a/1/1");
    EXPECT_NO_THROW(fence());
    // The fence of the document's pieces, on the copy's own clock, between two renewals.
    step = 8s;
    EXPECT_NE(RaisedMessage<ELeaseLost>(fence).find("not renewed in time"), std::string::npos);
}

// The holder renews its lease every few seconds, however far apart its queue checks are; a lease
// that another copy took meanwhile is not renewed, and is said lost at the next check.
TEST_F(DeliveryStoreTest, TheLeaseIsRenewedWhenDue) {
    Clock::time_point now{};
    const auto copy = Copy("a/1/1", [&] { return now; });
    ASSERT_TRUE(copy->Hold());
    const std::u16string expires = u"select cast(expires as char) from vx26_lease";
    const std::u16string taken = Value(expires);
    now += app::TQueueLease::RenewEvery - 1s;
    copy->KeepAlive();
    EXPECT_EQ(Value(expires), taken);
    now += 1s;
    copy->KeepAlive();
    EXPECT_GT(Value(expires), taken);

    Expire();
    const auto other = Copy("b/2/2");
    ASSERT_TRUE(other->Hold());
    const std::u16string theirs = Value(expires);
    now += app::TQueueLease::RenewEvery;
    copy->KeepAlive();
    EXPECT_EQ(Value(expires), theirs);
    EXPECT_FALSE(copy->Hold());
    EXPECT_EQ(logged.back(), "this copy lost the queue of database " +
                                 QString::fromStdU16String(Database()).toStdString() +
                                 " to another copy of vx26 (b, pid 2); it prints nothing more "
                                 "until it can take over");
}

// The rows of a job are kept six hours after their last change, while the job is pending
// however long; the holder deletes the older ones now and then.
TEST_F(DeliveryStoreTest, OnlyTheRowsOfJobsNoLongerPendingAndOlderThanTheirKeepGo) {
    Clock::time_point now{};
    const auto copy = Copy("a/1/1", [&] { return now; });
    ASSERT_TRUE(copy->Hold());
    Execute(
        u"insert into print (id, type, status, zakaz, podzakaz) values (8, 'podzakaz', 'yes', "
        u"12, 2)");
    for (const char16_t* id : {u"7", u"8", u"9"}) {
        const TJobIdentity job{QString::fromStdU16String(id), "podzakaz", "12", "1"};
        const TDocumentKey key{job.Id, "ticket", "KITCHEN", 0};
        copy->Spool({job, key, 1, 0, "x"});
        copy->EndJob(job, 1);
        copy->Sending(job, key, "escpos://k");
    }
    for (const char16_t* table : {u"vx26_delivery", u"vx26_spool", u"vx26_spool_job"}) {
        Execute(u"update " + std::u16string(table) +
                u" set changed = utc_timestamp(6) - interval 7 hour where job <> '9'");
    }
    const auto jobs = [&](const char16_t* table) {
        return Value(u"select group_concat(job order by job) from " + std::u16string(table));
    };
    EXPECT_TRUE(copy->Hold());
    EXPECT_EQ(jobs(u"vx26_delivery"), u"7,8,9") << "the last purge is not ten minutes old";
    now += 10min;
    EXPECT_TRUE(copy->Hold());
    // 7 is pending, 9 is recent.
    for (const char16_t* table : {u"vx26_delivery", u"vx26_spool", u"vx26_spool_job"}) {
        EXPECT_EQ(jobs(table), u"7,9") << QString::fromStdU16String(table).toStdString();
    }
}

}  // namespace
