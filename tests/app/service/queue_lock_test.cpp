#include "app/queue_lock.h"

#include <gtest/gtest.h>

#include "platform/field.h"
#include "tests/app/service/service_fixture.h"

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
        other = std::make_unique<TOtherCopy>(Settings());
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

TEST_F(QueueLockTest, AStandbyPrintsNothingUntilTheOtherCopyLetsGo) {
    ASSERT_TRUE(other->Take());
    AddJob(1);
    app::TForm1& window = Start();
    window.settings();
    window.check_print();
    window.check_print();
    EXPECT_EQ(Status(1), u"no");
    EXPECT_EQ(DocumentCount(), 0);
    EXPECT_EQ(logged, std::vector<std::string>{Standby(other->Id())}) << "said once";
    EXPECT_TRUE(errors.empty());

    other->Release();
    window.check_print();
    EXPECT_EQ(Status(1), u"yes");
    EXPECT_EQ(DocumentCount(), 2);
    EXPECT_EQ(logged.back(), Printing());
    const std::u16string holder = other->Holder();
    EXPECT_FALSE(holder.empty());
    EXPECT_NE(holder, other->Id()) << "the window holds the lock";
}

// The server frees the lock when the connection that holds it ends; the window finds out at
// its next check instead of printing on the strength of what it held before, and asks again on
// a new connection without reporting the old one's end as an error.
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
