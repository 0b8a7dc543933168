// Prints on queues of the private CUPS of scripts/cups-sandbox, each test on queues of its own.
#include "app/printing/cups_queue.h"

#include <gtest/gtest.h>

#include <QThread>
#include <functional>
#include <set>

#include "tests/app/printing/health_text.h"
#include "tests/support/cups_test_queue.h"

namespace {

using namespace std::chrono_literals;
using app::EPrinter;
using app::EPrintUncertain;
using app::TCupsLimits;
using app::TCupsQueue;
using app::TPrintDocument;
using test_support::TCupsTestQueue;

const TPrintDocument Bill{"Предчек не cвернутый", {{0, 0, 10, "Плов 2600"}}};

// What printing raised, "(nothing)" when it printed; "uncertain: " before the message of a
// failure that says the document may have come out.
std::string Outcome(TCupsQueue& queue, const TPrintDocument& document) {
    try {
        queue.Print(document);
    } catch (const EPrintUncertain& error) {
        return std::string("uncertain: ") + error.what();
    } catch (const EPrinter& error) {
        return error.what();
    }
    return "(nothing)";
}

class CupsQueueTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = TCupsTestQueue::Unavailable()) {
            GTEST_SKIP() << *why;
        }
    }

    static std::string Uri(const TCupsTestQueue& queue) {
        return "cups:" + queue.Name().toStdString();
    }
};

TEST_F(CupsQueueTest, PrintsTheDocumentAndFollowsItsJobToTheEnd) {
    const TCupsTestQueue queue(QStringLiteral("prints"));
    TCupsQueue printer(queue.Name(), QStringLiteral("cups:") + queue.Name());
    EXPECT_EQ(printer.LastStatus(), "");
    EXPECT_EQ(Outcome(printer, Bill), "(nothing)");
    // Followed to its end: done before Print returned.
    EXPECT_EQ(queue.JobsNotCompleted(), 0);
    EXPECT_EQ(queue.JobsCompleted(), 1);
    EXPECT_TRUE(queue.WaitForOutput(QStringLiteral("Плов 2600")));
    EXPECT_EQ(printer.LastStatus(), "idle");
    EXPECT_EQ(HealthText(printer.Probe()), "ready, idle");
}

// A queue that is stopped, refuses jobs or is gone fails the document before anything is sent,
// saying what CUPS says; once the administrator undoes it, the next document prints.
TEST_F(CupsQueueTest, AQueueThatCannotPrintFailsTheDocumentBeforeSendingIt) {
    const struct {
        const char* What;
        std::function<void(TCupsTestQueue&)> Break;
        std::function<void(TCupsTestQueue&)> Mend;
        const char* Status;
    } cases[] = {
        {"paused", &TCupsTestQueue::Disable, &TCupsTestQueue::Enable, "stopped: Paused"},
        {"rejecting", &TCupsTestQueue::Reject, &TCupsTestQueue::Accept,
         "not accepting jobs: Rejecting Jobs"},
        {"removed", &TCupsTestQueue::Remove, nullptr, "no such queue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCupsTestQueue queue(QString::fromLatin1(c.What));
        TCupsQueue printer(queue.Name(), QStringLiteral("cups:") + queue.Name());
        c.Break(queue);
        EXPECT_EQ(Outcome(printer, Bill), Uri(queue) + ": " + c.Status);
        EXPECT_EQ(printer.LastStatus(), c.Status);
        EXPECT_EQ(HealthText(printer.Probe()), std::string("not ready, ") + c.Status);
        if (!c.Mend) {
            continue;
        }
        EXPECT_EQ(queue.JobsNotCompleted() + queue.JobsCompleted(), 0) << "nothing sent";
        c.Mend(queue);
        EXPECT_EQ(Outcome(printer, Bill), "(nothing)");
        EXPECT_EQ(queue.JobsCompleted(), 1);
    }
}

// A queue that looks ready and refuses the job (a quota, an account not allowed to print):
// nothing printed, with CUPS's words; the queue's state says it could print.
TEST_F(CupsQueueTest, ARefusedJobIsNotPrintedAndSaysWhy) {
    TCupsTestQueue queue(QStringLiteral("refusing"));
    TCupsQueue printer(queue.Name(), QStringLiteral("cups:") + queue.Name());
    queue.DenyThisUser(true);
    const std::string refused = Outcome(printer, Bill);
    EXPECT_TRUE(refused.starts_with(Uri(queue) + ": refused the job: client-error-")) << refused;
    EXPECT_EQ(HealthText(printer.Probe()), "ready, idle");
    queue.DenyThisUser(false);
    EXPECT_EQ(Outcome(printer, Bill), "(nothing)");
    EXPECT_EQ(queue.JobsCompleted(), 1);
}

// A job that the queue holds: cancelled there, or still held when its time is up (then
// withdrawn, so that it cannot come out later beside its repeat), never went to the printer;
// one taken away with its queue may have, for all that can be told. None is taken for printed.
TEST_F(CupsQueueTest, AJobThatDoesNotCompleteIsNotTakenForPrinted) {
    const struct {
        const char* What;
        std::function<void(TCupsTestQueue&)> WhileWaiting;
        const char* Failure;
    } cases[] = {
        {"cancelled", &TCupsTestQueue::CancelAll, "%2: job %1 was cancelled"},
        {"removed", &TCupsTestQueue::Remove, "uncertain: %2: job %1 is gone"},
        {"held", nullptr, "%2: job %1 not printed within 31 s; withdrawn (queue idle)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCupsTestQueue queue(QStringLiteral("held-") + QString::fromLatin1(c.What));
        queue.HoldJobs(true);
        TCupsLimits::Clock::time_point now{};
        int pauses = 0;
        TCupsQueue printer(queue.Name(), QStringLiteral("cups:") + queue.Name(),
                           {.Spooling = 30s,
                            .Sleep =
                                [&](std::chrono::milliseconds pause) {
                                    if (pauses++ == 0 && c.WhileWaiting) {
                                        c.WhileWaiting(queue);
                                    }
                                    now += pause;
                                    // Time for the scheduler to act on what was asked.
                                    QThread::msleep(20);
                                },
                            .Now = [&] { return now; }});
        const QString failure = QString::fromStdString(Outcome(printer, Bill));
        const QString job = failure.section(QStringLiteral(": job "), 1).section(' ', 0, 0);
        EXPECT_EQ(failure.toStdString(), QString::fromLatin1(c.Failure)
                                             .arg(job, QString::fromStdString(Uri(queue)))
                                             .toStdString());
        if (c.WhileWaiting == nullptr) {
            EXPECT_EQ(queue.JobsNotCompleted(), 0) << "withdrawn";
        }
    }
}

// What the printer behind a queue reports through its backend reads as a receipt printer's state:
// out of paper or open, it cannot print; near the roll's end it prints on.
TEST(CupsQueueHealth, ThePrintersReasonsReadAsItsState) {
    const struct {
        std::set<QString> reasons;
        app::TCupsQueueState::TState state;
        bool accepting;
        const char* words;
        bool ready;
    } cases[] = {
        {{"none"}, app::TCupsQueueState::TState::Idle, true, "idle", true},
        {{"none"}, app::TCupsQueueState::TState::Printing, true, "printing", true},
        {{"media-low"}, app::TCupsQueueState::TState::Idle, true, "paper near end", true},
        {{"media-empty"}, app::TCupsQueueState::TState::Printing, true, "paper end", false},
        {{"media-needed", "media-low"},
         app::TCupsQueueState::TState::Idle,
         true,
         "paper end",
         false},
        {{"cover-open"}, app::TCupsQueueState::TState::Idle, true, "cover open", false},
        {{"door-open", "media-low"}, app::TCupsQueueState::TState::Idle, true, "cover open", false},
        {{"media-empty"}, app::TCupsQueueState::TState::Stopped, true, "stopped", false},
        {{"media-low"}, app::TCupsQueueState::TState::Idle, false, "not accepting jobs", false},
    };
    for (const auto& c : cases) {
        app::TCupsQueueState state;
        state.Answered = true;
        state.Found = true;
        state.State = c.state;
        state.Accepting = c.accepting;
        state.Reasons = c.reasons;
        const app::TPrinterHealth health = app::CupsQueueHealth(state);
        EXPECT_EQ(health.Status.toStdString(), c.words);
        EXPECT_EQ(health.Ready, c.ready) << c.words;
    }
}

}  // namespace
