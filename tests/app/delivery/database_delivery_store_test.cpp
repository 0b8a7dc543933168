#include "app/delivery/database_delivery_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <optional>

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
    EXPECT_EQ(Value(tables), u"vx26_delivery,vx26_lease");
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
    EXPECT_NE(message.find("the service's tables vx26_delivery and vx26_lease are missing from "
                           "database " +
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
    copy->Open(Job);
    copy->Sending(Kitchen, "escpos://10.0.0.5");
    copy->Confirm(Kitchen);
    EXPECT_EQ(Document(Kitchen), u"confirmed 1 escpos://10.0.0.5 a/1/1");
    Execute(u"drop user " + account);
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
    first->Open(Job);
    first->Sending(Kitchen, "escpos://kitchen");

    Expire();
    ASSERT_TRUE(second->Hold());
    EXPECT_GT(Number(u"select token from vx26_lease"), firstToken);
    const struct {
        const char* what;
        std::function<void()> write;
    } writes[] = {
        {"sending", [&] { first->Sending(Control, "escpos://control"); }},
        {"confirm", [&] { first->Confirm(Kitchen); }},
        {"not printed", [&] { first->NotPrinted(Kitchen); }},
        {"mark", [&] { first->Mark(); }},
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

    // The copy that holds the queue sees what the first left: the kitchen's ticket may be out.
    second->Open(Job);
    EXPECT_FALSE(second->Delivered(Kitchen));
    EXPECT_TRUE(second->Uncertain(Kitchen));
    second->Sending(Kitchen, "escpos://kitchen");
    second->Confirm(Kitchen);
    second->Mark();
    EXPECT_EQ(Document(Kitchen), u"confirmed 2 escpos://kitchen pc2/200/bb");
    EXPECT_EQ(second->UncertainTries(Kitchen), 1);
    EXPECT_EQ(Value(u"select status from print where id = 7"), u"yes");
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
    copy->Open(Job);
    copy->Sending(Kitchen, "escpos://kitchen");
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
    first->Open(Job);
    first->Sending(Kitchen, "escpos://kitchen");
    first->Confirm(Kitchen);
    first->Mark();
    first.reset();
    const auto later = Copy("b/2/2");
    ASSERT_TRUE(later->Hold());
    later->Open(Job);
    EXPECT_TRUE(later->Delivered(Kitchen));
    EXPECT_FALSE(later->Uncertain(Kitchen));
    for (const TJobIdentity& other :
         {TJobIdentity{"7", "podzakaz", "13", "1"}, TJobIdentity{"7", "predcheck", "12", ""}}) {
        later->Open(other);
        EXPECT_FALSE(later->Delivered(Kitchen)) << other.Type.toStdString();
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
    copy->Open(Job);
    step = 8s;
    EXPECT_NE(RaisedMessage<ELeaseLost>([&] {
                  copy->Sending(Kitchen, "escpos://kitchen");
              }).find("renewed too late to send a document safely"),
              std::string::npos);
    EXPECT_EQ(Document(Kitchen), u"not printed 0 escpos://kitchen a/1/1");
    EXPECT_FALSE(copy->Uncertain(Kitchen));
    step = 0s;
    copy->Sending(Kitchen, "escpos://kitchen");
    EXPECT_EQ(Document(Kitchen), u"sending 1 escpos://kitchen a/1/1");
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
    for (const char16_t* job : {u"7", u"8", u"9"}) {
        copy->Open({QString::fromStdU16String(job), "podzakaz", "12", "1"});
        copy->Sending({QString::fromStdU16String(job), "ticket", "KITCHEN", 0}, "escpos://k");
    }
    Execute(
        u"update vx26_delivery set changed = utc_timestamp(6) - interval 7 hour where job <> "
        u"'9'");
    EXPECT_TRUE(copy->Hold());
    EXPECT_EQ(Value(u"select group_concat(job order by job) from vx26_delivery"), u"7,8,9")
        << "the last purge is not ten minutes old";
    now += 10min;
    EXPECT_TRUE(copy->Hold());
    // 7 is pending, 9 is recent.
    EXPECT_EQ(Value(u"select group_concat(job order by job) from vx26_delivery"), u"7,9");
}

}  // namespace
