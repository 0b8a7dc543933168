#include <gtest/gtest.h>

#include "tests/app/window/service_fixture.h"

// The window as one copy of the service beside another on the same database: which one prints
// the queue, and what happens to a copy whose lease is lost.

namespace service_test {
namespace {

const QString OtherCopy = QStringLiteral("pc2/4121/0c0ffee0");
const std::string OtherLabel = "pc2, pid 4121";

class QueueLeaseTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        InsertSettings();
        InsertSmallOrder();
        other = AnotherCopy(OtherCopy);
    }
    void AddJob(int id, const char16_t* type = u"podzakaz") {
        Execute(u"insert into print (id, type, status, zakaz, podzakaz) values (" +
                U16(std::to_string(id)) + u", '" + type + u"', 'no', 12, 1)");
    }
    std::u16string Status(int id) {
        return Value(u"select status from print where id=" + U16(std::to_string(id)));
    }
    std::string Standby() const {
        return "another copy of vx26 (" + OtherLabel + ") prints the queue of database " +
               Database + "; this copy prints nothing until it can take over";
    }
    // The lease runs out now, as it would once its holder stopped renewing it.
    void Expire() {
        Execute(u"update vx26_lease set expires = utc_timestamp(6) - interval 1 second");
    }
    static std::u16string QueueLine(app::TForm1& window) {
        return window.Label[6]->text().toStdU16String();
    }

    std::unique_ptr<app::TDatabaseDeliveryStore> other;
};

// The standby prints nothing and says once which copy prints, on its queue line too; when that
// copy goes (it gives the lease up), the standby prints at its next check. A standby also tells
// whoever watches it that it reached the database and left the queue alone.
TEST_F(QueueLeaseTest, AStandbyPrintsNothingUntilTheOtherCopyGoes) {
    ASSERT_TRUE(other->Hold());
    AddJob(1);
    app::TForm1& window = Start();
    std::vector<app::TQueueCheck> checks;
    window.QueueChecked = [&](const app::TQueueCheck& check) { checks.push_back(check); };
    window.settings();
    window.check_print();
    window.check_print();
    EXPECT_EQ(Status(1), u"no");
    EXPECT_EQ(DocumentCount(), 0);
    EXPECT_EQ(logged, std::vector<std::string>{Standby()}) << "said once";
    EXPECT_EQ(QueueLine(window), u"Очередь печатает другая копия (pc2, pid 4121)");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_TRUE(checks[1].Reached);
    EXPECT_EQ(checks[1].Pending, std::nullopt);

    other.reset();
    window.check_print();
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[2].Pending, std::set<std::u16string>{u"1"});
    EXPECT_EQ(Status(1), u"yes");
    EXPECT_EQ(DocumentCount(), 2);
    EXPECT_EQ(logged.back(), Printing());
    EXPECT_EQ(QueueLine(window), u"Есть очередь печати");
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(AnotherCopy(OtherCopy)->Hold()) << "the window holds the queue";
}

// The lease belongs to no connection: with every connection of the printing copy ended by the
// server (an administrator's KILL, a restart), no other copy may take the queue before the lease
// expires, and the copy prints on at its next checks.
TEST_F(QueueLeaseTest, ACopyWhoseConnectionsAreEndedKeepsTheQueue) {
    app::TForm1& window = Start();
    window.settings();
    window.check_print();
    ASSERT_EQ(logged, std::vector<std::string>{Printing()});
    const std::u16string theirs =
        Value(u"select group_concat(id) from information_schema.processlist where db = '" +
              U16(Database) + u"' and id <> connection_id()");
    ASSERT_FALSE(theirs.empty());
    for (const QString& id : QString::fromStdU16String(theirs).split(QLatin1Char(','))) {
        Execute(u"kill " + id.toStdU16String());
    }
    EXPECT_FALSE(other->Hold());
    AddJob(1);
    for (int check = 0; check < 2 && Status(1) == u"no"; ++check) {
        window.Guarded([&] { window.check_print(); });
    }
    EXPECT_EQ(Status(1), u"yes");
    EXPECT_EQ(DocumentCount(), 2);
    EXPECT_LE(errors.size(), 1u) << "at most the window's own statement that met the end";
    EXPECT_EQ(logged, std::vector<std::string>{Printing()});
}

// The lease runs out while the guest bill is drawn and another copy takes the queue: the bill is
// not sent, the job is not marked, the log says why, and from then on this copy is a standby.
TEST_F(QueueLeaseTest, ACopyThatLostTheQueueInTheMiddleOfAJobPrintsNothingFurther) {
    app::TForm1& window = Start();
    window.settings();
    window.check_print();
    bool taken = false;
    window.Pause = [&](int) {
        if (!std::exchange(taken, true)) {
            Expire();
            ASSERT_TRUE(other->Hold());
        }
    };
    AddJob(7, u"predcheck");
    window.Guarded([&] { window.check_print(); });
    EXPECT_TRUE(taken);
    EXPECT_EQ(DocumentCount(), 0);
    EXPECT_EQ(Status(7), u"no");
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], "job 7: this copy no longer prints the queue of database " + Database +
                             ": its lease expired, or another copy took it; it prints "
                             "nothing more");

    window.check_print();
    EXPECT_EQ(DocumentCount(), 0);
    EXPECT_EQ(Status(7), u"no");
    EXPECT_EQ(logged.back(), "this copy lost the queue of database " + Database +
                                 " to another copy of vx26 (" + OtherLabel +
                                 "); it prints nothing more until it can take over");
    EXPECT_EQ(QueueLine(window), u"Очередь печатает другая копия (pc2, pid 4121)");
}

// The window's connections behind a link that can fall silent, each statement bounded by two
// seconds; the other copy's straight to the server.
class SilentLinkTest : public BehindProxy<QueueLeaseTest, 2> {};

// The link falls silent for longer than the lease, every connection's goodbye lost with it, and
// the other copy takes the queue over. When the link answers again the copy prints nothing, ends
// no connection, and the other copy goes on.
TEST_F(SilentLinkTest, ACopyCutOffLongerThanItsLeasePrintsNothingOnceAnotherTookOver) {
    app::TForm1& window = Start();
    window.settings();
    window.check_print();
    AddJob(1);
    proxy->SetForwarding(false);
    window.Guarded([&] { window.check_print(); });
    ASSERT_EQ(errors.size(), 1u);
    proxy->Strand();
    proxy->SetForwarding(true);
    Expire();
    ASSERT_TRUE(other->Hold());
    const auto connections = [&] {
        return std::stoi(U8(Value(u"select count(*) from information_schema.processlist")));
    };
    const int before = connections();

    window.Guarded([&] { window.check_print(); });
    window.Guarded([&] { window.check_print(); });
    EXPECT_EQ(Status(1), u"no");
    EXPECT_EQ(DocumentCount(), 0);
    EXPECT_EQ(errors.size(), 1u) << errors.back();
    EXPECT_TRUE(other->Hold()) << "the other copy still holds the queue";
    EXPECT_GE(connections(), before) << "no connection was ended";
    EXPECT_EQ(QueueLine(window), u"Очередь печатает другая копия (pc2, pid 4121)");
}

}  // namespace
}  // namespace service_test
