#include "app/delivery/queue_lock.h"

#include <gtest/gtest.h>

#include "platform/field.h"
#include "tests/app/window/service_fixture.h"
#include "tests/support/tcp_proxy.h"

namespace service_test {
namespace {

// Another copy of the service as the server sees it: a connection that may hold the queue's
// lock.
class TOtherCopy {
public:
    explicit TOtherCopy(const app::TServiceSettings& settings) {
        FConnection.SetProviderName(u"MySQL");
        FConnection.SetServer(settings.Server);
        FConnection.SetPort(settings.Port);
        FConnection.SetUsername(settings.Username);
        FConnection.SetDatabase(settings.Database);
        FConnection.LoginPrompt = false;
        FName = u"'" + app::TQueueLock::LockName(settings.Database) + u"'";
    }

    // Takes the lock, waiting up to five seconds for a holder that is going.
    bool Take() { return Value(u"select get_lock(" + FName + u", 5)") == u"1"; }
    void Release() { Value(u"select release_lock(" + FName + u")"); }
    std::u16string Id() { return Value(u"select connection_id()"); }
    // The connection that holds the lock, empty when none does.
    std::u16string Holder() { return Value(u"select is_used_lock(" + FName + u")"); }

private:
    std::u16string Value(const std::u16string& sql) {
        data_access::TUniQuery query;
        query.SetConnection(&FConnection);
        query.SQL().Add(sql);
        query.Open();
        return query.Fields().front()->AsString();
    }

    data_access::TUniConnection FConnection;
    std::u16string FName;
};

class QueueLockTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        InsertSettings();
        InsertSmallOrder();
        other = std::make_unique<TOtherCopy>(ServiceTest::Settings());
    }
    void AddJob(int id) {
        Execute(u"insert into print (id, type, status, zakaz, podzakaz) values (" +
                U16(std::to_string(id)) + u", 'podzakaz', 'no', 12, 1)");
    }
    std::u16string Status(int id) {
        return Value(u"select status from print where id=" + U16(std::to_string(id)));
    }
    std::string Standby(const std::u16string& holder) const {
        return "another copy of vx26 (connection " + U8(holder) +
               " on the database server) prints the queue of database " + Database +
               "; this copy prints nothing until it can take over";
    }
    std::string Printing() const { return "this copy prints the queue of database " + Database; }

    std::unique_ptr<TOtherCopy> other;
};

// A standby also tells whoever watches it that it reached the database and left the queue alone.
TEST_F(QueueLockTest, AStandbyPrintsNothingUntilTheOtherCopyLetsGo) {
    ASSERT_TRUE(other->Take());
    AddJob(1);
    app::TForm1& window = Start();
    std::vector<app::TQueueCheck> checks;
    window.QueueChecked = [&](const app::TQueueCheck& check) { checks.push_back(check); };
    window.settings();
    window.check_print();
    window.check_print();
    EXPECT_EQ(Status(1), u"no");
    EXPECT_EQ(DocumentCount(), 0);
    EXPECT_EQ(logged, std::vector<std::string>{Standby(other->Id())}) << "said once";
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_TRUE(checks[1].Reached);
    EXPECT_EQ(checks[1].Pending, std::nullopt);
    EXPECT_TRUE(window.QueueLock->Standby());

    other->Release();
    window.check_print();
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[2].Pending, std::set<std::u16string>{u"1"});
    EXPECT_EQ(Status(1), u"yes");
    EXPECT_EQ(DocumentCount(), 2);
    EXPECT_EQ(logged.back(), Printing());
    const std::u16string holder = other->Holder();
    EXPECT_FALSE(holder.empty());
    EXPECT_NE(holder, other->Id()) << "the window holds the lock";
}

// A standby's queue line says that another copy prints the queue and on which connection, also
// when that copy changes; once this copy prints, the line is the queue's again.
TEST_F(QueueLockTest, TheStandbysQueueLineSaysWhichConnectionPrintsTheQueue) {
    ASSERT_TRUE(other->Take());
    AddJob(1);
    app::TForm1& window = Start();
    window.settings();
    const auto line = [&] { return window.Label[6]->text().toStdU16String(); };
    const auto standby = [](const std::u16string& connection) {
        return u"Очередь печатает другая копия (соединение " + connection + u")";
    };
    window.check_print();
    EXPECT_EQ(line(), standby(other->Id()));

    TOtherCopy third(ServiceTest::Settings());
    other->Release();
    ASSERT_TRUE(third.Take());
    window.check_print();
    EXPECT_EQ(line(), standby(third.Id()));
    EXPECT_EQ(Status(1), u"no");

    third.Release();
    window.check_print();
    EXPECT_EQ(Status(1), u"yes");
    EXPECT_EQ(line(), u"Есть очередь печати");
    window.check_print();
    EXPECT_EQ(line(), u"Нет очереди печати");
    EXPECT_TRUE(errors.empty());
}

// The server frees the lock when the connection that holds it ends; the window finds out at
// its next check instead of printing on the strength of what it held before, and asks again on
// a new connection without reporting the old one's end as an error. The copy that took the lock
// meanwhile keeps it: only the window's own earlier connection is ever ended.
TEST_F(QueueLockTest, ALockLostWithItsConnectionIsNotTakenForHeld) {
    app::TForm1& window = Start();
    window.settings();
    window.check_print();
    const std::u16string holder = other->Holder();
    ASSERT_FALSE(holder.empty());
    Execute(u"kill " + holder);
    ASSERT_TRUE(other->Take());
    AddJob(1);

    window.Guarded([&] { window.check_print(); });
    window.Guarded([&] { window.check_print(); });
    EXPECT_EQ(Status(1), u"no");
    EXPECT_EQ(DocumentCount(), 0);
    EXPECT_EQ(logged.back(), Standby(other->Id()));
    EXPECT_EQ(other->Holder(), other->Id());

    other->Release();
    window.Guarded([&] { window.check_print(); });
    EXPECT_EQ(Status(1), u"yes");
    EXPECT_EQ(errors, std::vector<std::string>{});
}

// A copy that ends in order hands the queue over at once.
TEST_F(QueueLockTest, AWindowThatClosesReleasesTheLock) {
    app::TForm1& window = Start();
    window.check_print();
    ASSERT_FALSE(other->Holder().empty());
    form.reset();
    EXPECT_EQ(other->Holder(), u"");
}

// The window's connections behind a link that can fall silent, each statement bounded by two
// seconds; the other copy's straight to the server.
class SilentLinkTest : public QueueLockTest {
protected:
    void ChooseServer() override {
        proxy = std::make_unique<test_support::TcpProxy>(server.host, server.port);
    }
    app::TServiceSettings Settings() const override {
        app::TServiceSettings settings = ServiceTest::Settings();
        settings.Port = proxy->Port();
        settings.CommandTimeout = 2;
        return settings;
    }
    // Whether the server still has the connection.
    bool Open(const std::u16string& connection) {
        return Value(u"select count(*) from information_schema.processlist where id=" +
                     connection) == u"1";
    }

    std::unique_ptr<test_support::TcpProxy> proxy;
};

// The link falls silent for longer than a statement may take, on the lock's connection and the
// window's own, and every connection's goodbye is lost with it: the server keeps the window's old
// lock connection, lock and all, until its idle limit. The window ends it and prints at its first
// check once the link answers again.
TEST_F(SilentLinkTest, AfterASilenceTheCopyTakesItsOwnLockBackAndPrints) {
    app::TForm1& window = Start();
    window.settings();
    window.check_print();
    const std::u16string earlier = other->Holder();
    ASSERT_FALSE(earlier.empty());
    AddJob(1);
    AddJob(2);
    proxy->SetForwarding(false);
    window.Guarded([&] { window.check_print(); });
    window.Guarded([&] { window.settings(); });
    ASSERT_EQ(errors.size(), 2u);
    proxy->Strand();
    proxy->SetForwarding(true);
    ASSERT_EQ(other->Holder(), earlier) << "the server kept the old connection";

    window.Guarded([&] { window.check_print(); });
    EXPECT_EQ(Status(1), u"yes");
    window.Guarded([&] { window.check_print(); });
    EXPECT_EQ(Status(2), u"yes");
    EXPECT_EQ(errors.size(), 2u) << errors.back();
    EXPECT_FALSE(Open(earlier));
    EXPECT_EQ(logged, (std::vector<std::string>{
                          Printing(),
                          "this copy's earlier connection " + U8(earlier) +
                              " on the database server, lost on this side, still holds the "
                              "queue lock of database " +
                              Database + ": ending it to take the queue back",
                      }));
}

TEST(SameServerConnection, OnlyTheSameIdFromTheSameAddressAndPort) {
    const app::TServerConnection earlier{41, u"10.0.0.5:51012"};
    const struct {
        app::TServerConnection holder;
        bool same;
    } cases[] = {
        {{41, u"10.0.0.5:51012"}, true},
        // Another copy that got the id after the server started again.
        {{41, u"10.0.0.5:51013"}, false},
        {{41, u"10.0.0.6:51012"}, false},
        {{42, u"10.0.0.5:51012"}, false},
        // Unknown: the process list shows another account's connections without a host.
        {{41, u""}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::SameServerConnection(earlier, c.holder), c.same) << U8(c.holder.Host);
    }
    // Local sockets carry no port that would tell two connections apart.
    const app::TServerConnection local{41, u"localhost"};
    EXPECT_FALSE(app::SameServerConnection(local, local));
    const app::TServerConnection noPort{41, u"10.0.0.5:"};
    EXPECT_FALSE(app::SameServerConnection(noPort, noPort));
}

TEST(QueueLockName, OneNamePerDatabaseWithinSixtyFourCharacters) {
    const std::u16string fits(59, u'd');
    const std::u16string longer(60, u'd');
    EXPECT_EQ(app::TQueueLock::LockName(u"screen"), u"vx26:screen");
    EXPECT_EQ(app::TQueueLock::LockName(u"Касса"), u"vx26:Касса");
    EXPECT_EQ(app::TQueueLock::LockName(fits), u"vx26:" + fits);
    const std::u16string hashed = app::TQueueLock::LockName(longer);
    EXPECT_EQ(hashed.size(), 45u);
    EXPECT_TRUE(hashed.starts_with(u"vx26:"));
    EXPECT_NE(hashed, app::TQueueLock::LockName(longer + u"x"));
}

}  // namespace
}  // namespace service_test
