// The service with its cash desk's printer a queue of the private CUPS of scripts/cups-sandbox.
#include <gtest/gtest.h>

#include <functional>

#include "app/delivery/printer_senders.h"
#include "app/printing/cups_queue.h"
#include "app/printing/uri_printers.h"
#include "tests/app/window/service_fixture.h"
#include "tests/support/cups_test_queue.h"

namespace service_test {
namespace {

using test_support::TCupsTestQueue;

// KASSA (port 0) prints on a queue of the test's own; the kitchen, the bar and the control
// printer are virtual.
class CupsPrintersTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (const auto why = TCupsTestQueue::Unavailable()) {
            GTEST_SKIP() << *why;
        }
        queue = std::make_unique<TCupsTestQueue>(QStringLiteral("kassa"));
        InsertSettings();
        InsertSmallOrder();
        StartWith({});
    }

    void StartWith(std::map<int, app::TBackupPrinter> backups) {
        form.reset();
        std::vector<std::unique_ptr<app::TPrinterDevice>> devices;
        devices.push_back(
            std::make_unique<app::TCupsQueue>(queue->Name(), "cups:" + queue->Name()));
        for (const char* name : {"1-kitchen", "2-bar", "3-control"}) {
            devices.push_back(app::MakePrinterDevice(
                app::ParsePrinterUri("virtual:" + printersDir.filePath(name)), {}));
        }
        UsePrinters(std::make_unique<app::TUriPrinters>(std::move(devices)), std::move(backups));
        window = &Start();
        window->Pause = [](int) {};
        window->settings();
    }

    void Check() {
        window->Guarded([&] { window->check_print(); });
    }

    std::u16string Marked() { return Value(u"select group_concat(status order by id) from print"); }

    std::unique_ptr<TCupsTestQueue> queue;
    app::TForm1* window = nullptr;
};

// A queue that refuses the bill, whether its state says so or only its answer to the job: the
// bill is not marked and nothing is printed; once the queue takes jobs again the bill and its
// control copy come out once each, without a repeat's mark, and the job is marked.
TEST_F(CupsPrintersTest, ABillTheQueueRefusesIsNotMarkedAndPrintsOnceItTakesJobsAgain) {
    const struct {
        const char* What;
        std::function<void(TCupsTestQueue&)> Refuse;
        std::function<void(TCupsTestQueue&)> Take;
        const char* Status;
    } cases[] = {
        {"rejecting", &TCupsTestQueue::Reject, &TCupsTestQueue::Accept,
         "KASSA: not accepting jobs: Rejecting Jobs, 2 documents waiting"},
        {"refusing the account", [](TCupsTestQueue& q) { q.DenyThisUser(true); },
         [](TCupsTestQueue& q) { q.DenyThisUser(false); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Execute(u"delete from print");
        queue.reset();
        queue = std::make_unique<TCupsTestQueue>(QStringLiteral("kassa-%1").arg(&c - cases));
        StartWith({});
        c.Refuse(*queue);
        Execute(u"insert into print (type, status, zakaz) values ('predcheck', 'no', 12)");
        Check();
        delivery->Poll();
        Check();
        EXPECT_EQ(errors, std::vector<std::string>{});
        EXPECT_EQ(Marked(), u"no");
        EXPECT_EQ(queue->JobsCompleted() + queue->JobsNotCompleted(), 0);
        if (c.Status) {
            EXPECT_EQ(delivery->PrinterStatus(0).toStdString(), c.Status);
        }

        c.Take(*queue);
        delivery->Poll();
        Check();
        EXPECT_EQ(errors, std::vector<std::string>{});
        EXPECT_EQ(Marked(), u"yes");
        EXPECT_EQ(queue->JobsCompleted(), 2) << "the bill and its control copy, once each";
        const std::optional<QString> text = queue->WaitForOutput(QStringLiteral("Сумма заказа"));
        ASSERT_TRUE(text);
        EXPECT_FALSE(text->contains(QStringLiteral("ПОВТОР"))) << text->toStdString();
    }
}

// A paused queue is down before anything is sent: the bill waits, then goes to KASSA's backup
// (the kitchen's printer) once KASSA has been down for backup-after; nothing reaches the queue.
// Once the queue prints again, the next bill is its own.
TEST_F(CupsPrintersTest, APausedQueuesBillGoesToTheBackupAfterItsDelay) {
    StartWith({{0, app::TBackupPrinter{1, std::chrono::seconds(60)}}});
    queue->Disable();
    Execute(u"insert into print (type, status, zakaz) values ('predcheck', 'no', 12)");
    Check();
    EXPECT_EQ(Marked(), u"no");
    watchNow += std::chrono::seconds(59);
    delivery->Poll();
    watchNow += std::chrono::seconds(1);
    delivery->Poll();
    Check();
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Marked(), u"yes");
    const std::vector<QJsonObject> onBackup = Documents(QStringLiteral("1-kitchen"));
    ASSERT_EQ(onBackup.size(), 2u);
    for (const QJsonObject& document : onBackup) {
        EXPECT_EQ(Ops(document).front(), "0 0 12 ДЛЯ KASSA");
    }
    EXPECT_EQ(queue->JobsCompleted() + queue->JobsNotCompleted(), 0);

    queue->Enable();
    delivery->Poll();
    Execute(u"insert into print (type, status, zakaz) values ('predcheck', 'no', 12)");
    Check();
    EXPECT_EQ(Marked(), u"yes,yes");
    EXPECT_EQ(queue->JobsCompleted(), 2);
    EXPECT_EQ(Documents(QStringLiteral("1-kitchen")).size(), 2u);
}

// The printer behind the queue says, through its backend, that its roll is near its end, then
// that it is out of paper: the staff hear of the low paper once while a bill prints on; out of
// paper, the printer is down before a bill fails on it, and the bill asked for then waits; with
// paper again the bill comes out and the printer prints again.
TEST_F(CupsPrintersTest, ThePaperOfThePrinterBehindTheQueueIsWatched) {
    std::vector<std::string> notices;
    delivery->Notify = [&](const app::TPrinterNotice& notice) {
        notices.push_back(notice.PaperLow ? "low " + notice.Printer.toStdString()
                          : notice.Down   ? "down: " + notice.Cause.toStdString()
                                          : "back");
    };
    const auto look = [&] {
        watchNow += app::TPrinterSenders::IdlePeriod;
        delivery->Poll();
    };
    Check();
    queue->SetStateReasons({QStringLiteral("media-low")});
    look();
    EXPECT_EQ(notices, std::vector<std::string>{"low KASSA"});
    Execute(u"insert into print (type, status, zakaz) values ('predcheck', 'no', 12)");
    Check();
    EXPECT_EQ(Marked(), u"yes");

    queue->SetStateReasons({QStringLiteral("media-empty")});
    look();
    EXPECT_EQ(notices, (std::vector<std::string>{"low KASSA", "down: paper end"}));
    const int completed = queue->JobsCompleted();
    Execute(u"insert into print (type, status, zakaz) values ('predcheck', 'no', 12)");
    Check();
    EXPECT_EQ(Marked(), u"yes,no");
    EXPECT_EQ(queue->JobsCompleted(), completed) << "nothing sent to a printer out of paper";

    queue->SetStateReasons({});
    delivery->Poll();
    Check();
    EXPECT_EQ(Marked(), u"yes,yes");
    EXPECT_EQ(notices.back(), "back");
    EXPECT_EQ(errors, std::vector<std::string>{});
}

}  // namespace
}  // namespace service_test
