#include "app/delivery/delivering_printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/app/delivery/memory_delivery_store.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/raised_message.h"

namespace {

using namespace std::chrono_literals;
using app::ELeaseLost;
using app::EPrinter;
using app::EPrintUncertain;
using app::TDeliveringPrinters;
using app::TJobIdentity;
using app::TPrintDocument;
using app::TPrinterNotice;
using delivery_test::TMemoryDeliveryStore;
using delivery_test::TSharedState;
using test_support::RaisedMessage;

// How a printer of the script takes the next document.
enum class TTake { Prints, FailsBefore, FailsDuring };

// Four printers whose behaviour the test sets: each keeps what came out on it. A printer may be
// held, so that a document on it stays on its way until the test lets it go.
class TScriptedPrinters final : public app::TPrinterBackend {
public:
    struct TState {
        TTake Take = TTake::Prints;
        bool Ready = true;
        bool Held = false;
        // What it says of itself besides ready or not ("paper near end"); busy: another program
        // holds it, so that asking it tells nothing.
        QString Says;
        bool Busy = false;
        // "title|first text", one a document tried; a failed try in brackets.
        std::vector<std::string> Tried;
    };
    struct TShared {
        std::mutex Mutex;
        std::condition_variable Released;
        std::array<TState, 4> Printers{};

        std::vector<std::string> Tried(int printer) {
            const std::lock_guard lock(Mutex);
            return Printers.at(std::size_t(printer)).Tried;
        }
        void Release(int printer) {
            {
                const std::lock_guard lock(Mutex);
                Printers.at(std::size_t(printer)).Held = false;
            }
            Released.notify_all();
        }
    };

    TScriptedPrinters(TShared& shared, const std::vector<QString>& names)
        : FShared(shared), FNames(names) {}

    std::vector<QString> PrinterNames() const override { return FNames; }
    int DefaultPrinter() const override { return 0; }
    void Print(int index, const TPrintDocument& document) override {
        app::CheckFence(document);
        std::unique_lock lock(FShared.Mutex);
        FShared.Released.wait_for(lock, 10s, [&] { return !State(index).Held; });
        TState& state = State(index);
        std::string text = document.Title.toStdString();
        for (const app::TPrintOp& op : document.Ops) {
            text += "|" + op.Text.toStdString() + "@" + std::to_string(op.Y);
        }
        const std::string name = FNames[std::size_t(index)].toStdString();
        switch (state.Take) {
            case TTake::Prints:
                state.Tried.push_back(text);
                return;
            case TTake::FailsBefore:
                state.Tried.push_back("[" + text + "]");
                throw EPrinter(name + ": paper end");
            case TTake::FailsDuring:
                state.Tried.push_back("[" + text + "]");
                throw EPrintUncertain(name + ": connection closed");
        }
    }
    app::TPrinterHealth Probe(int index) const override {
        const std::lock_guard lock(FShared.Mutex);
        const TState& state = FShared.Printers.at(std::size_t(index));
        if (state.Busy) {
            return {false, {}, false};
        }
        return {state.Ready, !state.Says.isEmpty() ? state.Says
                             : state.Ready         ? QStringLiteral("online")
                                                   : QStringLiteral("paper end")};
    }
    QString PrinterStatus(int index) const override {
        const std::lock_guard lock(FShared.Mutex);
        return FShared.Printers.at(std::size_t(index)).Says;
    }

private:
    TState& State(int index) { return FShared.Printers.at(std::size_t(index)); }

    TShared& FShared;
    std::vector<QString> FNames;
};

TPrintDocument Ticket(const char* logicalPrinter, const char* dish) {
    return {"Заказ", {{0, 0, 9, dish}}, logicalPrinter, {app::TDocumentKind::Ticket}};
}

TJobIdentity Batch(const char* id) {
    return {id, "podzakaz", "12", "1"};
}

// Jobs of the sample kind: a kitchen ticket, a bar ticket and the control ticket, on printers 1,
// 2 and 3, as the receipt routine hands them over one after the other. Each delivery made is a
// copy of the service of its own over one shared delivery state; the spool's documents are sent
// on the thread that spools them or polls, but where a test asks for threads.
class DeliveringPrintersTest : public ::testing::Test {
protected:
    DeliveringPrintersTest() { Make(); }

    // A copy of the service that starts now, as the one before it stops; the copy before gives
    // the queue up unless it is still there (alive).
    void Make(std::map<int, app::TBackupPrinter> backups = {}, bool alive = false,
              bool threads = false) {
        if (!alive) {
            delivery.reset();
            shared.Holder.clear();
        }
        store =
            std::make_unique<TMemoryDeliveryStore>(shared, QStringLiteral("copy %1").arg(++copies));
        delivery = std::make_unique<TDeliveringPrinters>(
            std::make_unique<TScriptedPrinters>(printers, names), *store,
            app::TDeliverySettings{std::move(backups), [this] { return now; }, threads});
        delivery->Notify = [this](const TPrinterNotice& notice) {
            if (notice.PaperLow) {
                notices.push_back("low " + notice.Printer.toStdString());
                return;
            }
            std::string text = (notice.Down ? "down " : "back ") + notice.Printer.toStdString();
            if (notice.Down) {
                text += ": " + notice.Cause.toStdString() + ", " + std::to_string(notice.Waiting) +
                        " waiting";
            }
            if (notice.Unconfirmed > 0) {
                text += ", " + std::to_string(notice.Unconfirmed) + " unconfirmed" +
                        (notice.Backup ? " for the backup" : "");
            }
            notices.push_back(text);
        };
        delivery->Log = [this](app::TLogPriority, const QString& line) {
            const std::lock_guard lock(printers.Mutex);
            logged.push_back(line.toStdString());
        };
    }

    // The job goes into the queue (unless it is there), and the queue is checked as the service
    // checks it, once this copy holds the queue: the spool takes in the jobs pending, and the job
    // runs unless its routine ended before. "marked" (every document out), "waiting" (some wait
    // for a printer that is down), "spooled" (its routine ended, here or before), "lost" or
    // "standby". Each job's tickets carry its id, so that the order they come out in shows.
    std::string Run(const TJobIdentity& job) {
        if (std::find(queue.begin(), queue.end(), job) == queue.end()) {
            queue.push_back(job);
        }
        if (!delivery->Hold()) {
            return "standby";
        }
        std::vector<TJobIdentity> pending;
        std::copy_if(queue.begin(), queue.end(), std::back_inserter(pending),
                     [&](const TJobIdentity& queued) { return !shared.IsMarked(queued); });
        delivery->KeepOnly(pending);
        if (delivery->Spooled(job)) {
            return shared.IsMarked(job) ? "marked" : "spooled";
        }
        delivery->Open(job);
        const std::string dish = job.Id.toStdString();
        try {
            delivery->Print(1, Ticket("KITCHEN", ("Плов " + dish).c_str()));
            delivery->Print(2, Ticket("BAR", ("Чай " + dish).c_str()));
            delivery->Print(3, Ticket("CONTROL", ("Плов, Чай " + dish).c_str()));
            EXPECT_TRUE(delivery->MarkPrinted());
        } catch (const ELeaseLost&) {
            delivery->Close();
            return "lost";
        }
        const bool waiting = delivery->Waiting(job);
        delivery->Close();
        return shared.IsMarked(job) ? "marked" : waiting ? "waiting" : "spooled";
    }
    std::string Run(const char* id) { return Run(Batch(id)); }
    // The job is no longer in the queue (deleted or marked by hand).
    void Forget(const char* id) { std::erase(queue, Batch(id)); }
    bool Marked(const char* id) const { return shared.IsMarked(Batch(id)); }
    std::vector<std::string> Tried(int printer) { return printers.Tried(printer); }
    void Set(int printer, TTake take, bool ready = true) {
        const std::lock_guard lock(printers.Mutex);
        printers.Printers.at(std::size_t(printer)).Take = take;
        printers.Printers.at(std::size_t(printer)).Ready = ready;
    }

    TSharedState shared;
    int copies = 0;
    std::vector<QString> names{"escpos://kassa", "escpos://kitchen", "escpos://bar",
                               "escpos://control"};
    TScriptedPrinters::TShared printers;
    app::TPrinterWatch::Clock::time_point now{};
    std::unique_ptr<TMemoryDeliveryStore> store;
    std::unique_ptr<TDeliveringPrinters> delivery;
    // The jobs in the queue, oldest first.
    std::vector<TJobIdentity> queue;
    std::vector<std::string> notices;
    std::vector<std::string> logged;
};

// The bar is out of paper: the kitchen's and the control ticket come out once, the bar's waits in
// the spool, a job behind it prints its own kitchen and control tickets at once without trying
// the bar, and neither routine runs again; once the bar is back its tickets come out in the jobs'
// order, and each job is marked as its last document is out.
TEST_F(DeliveringPrintersTest, AFailedPrinterHoldsBackOnlyItsOwnDocuments) {
    Set(2, TTake::FailsBefore, false);
    EXPECT_EQ(Run("9"), "waiting");
    EXPECT_EQ(notices, std::vector<std::string>{"down BAR (escpos://bar): paper end, 1 waiting"});
    EXPECT_EQ(Run("9"), "spooled") << "not drawn again";
    EXPECT_EQ(Run("10"), "waiting");
    EXPECT_EQ(Tried(2), std::vector<std::string>{"[Заказ|Чай 9@0]"}) << "tried once";
    EXPECT_EQ(Tried(1).size(), 2u);
    EXPECT_EQ(Tried(3).size(), 2u);
    EXPECT_EQ(delivery->Standing(2).Waiting, 2);
    EXPECT_EQ(delivery->PrinterStatus(2), "BAR: paper end, 2 documents waiting");
    delivery->Poll();
    EXPECT_EQ(notices.size(), 1u) << "one notice, not one a try";
    EXPECT_FALSE(Marked("9"));

    Set(2, TTake::Prints);
    delivery->Poll();
    EXPECT_EQ(Tried(2),
              (std::vector<std::string>{"[Заказ|Чай 9@0]", "Заказ|Чай 9@0", "Заказ|Чай 10@0"}));
    EXPECT_TRUE(Marked("9"));
    EXPECT_TRUE(Marked("10"));
    EXPECT_EQ(notices.back(), "back BAR (escpos://bar)");
    EXPECT_EQ(Tried(1).size(), 2u);
    EXPECT_EQ(Tried(3).size(), 2u);
    EXPECT_EQ(delivery->PrinterStatus(2), "BAR");
    EXPECT_EQ(notices.size(), 2u);
}

// A document that may have come out (the connection broke during it) is printed again with the
// mark above it; a document that surely did not is printed as it is.
TEST_F(DeliveringPrintersTest, ADocumentThatMayHaveComeOutIsRepeatedWithTheMark) {
    Set(1, TTake::FailsDuring);
    Set(2, TTake::FailsBefore);
    EXPECT_EQ(Run("1"), "waiting");
    Set(1, TTake::Prints);
    Set(2, TTake::Prints);
    delivery->Poll();
    EXPECT_TRUE(Marked("1"));
    EXPECT_EQ(Tried(1), (std::vector<std::string>{"[Заказ|Плов 1@0]", "Заказ|ПОВТОР@0|Плов 1@40"}));
    EXPECT_EQ(Tried(2), (std::vector<std::string>{"[Заказ|Чай 1@0]", "Заказ|Чай 1@0"}));
}

// A copy that stops in the middle of a job's documents, and the copy that takes the queue over
// (on this machine or another): it sends on the spool as it stands, never drawing the job again.
// What was confirmed is skipped, a document that may have come out is repeated with the mark, the
// rest prints as the first copy drew it.
TEST_F(DeliveringPrintersTest, ACopyThatTakesOverSendsOnTheSpoolAsItStands) {
    Set(2, TTake::FailsDuring, false);
    Set(3, TTake::FailsBefore, false);
    EXPECT_EQ(Run("1"), "waiting");
    Set(2, TTake::Prints);
    Set(3, TTake::Prints);
    Make();
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(Tried(1), std::vector<std::string>{"Заказ|Плов 1@0"});
    EXPECT_EQ(Tried(2), (std::vector<std::string>{"[Заказ|Чай 1@0]", "Заказ|ПОВТОР@0|Чай 1@40"}));
    EXPECT_EQ(Tried(3), (std::vector<std::string>{"[Заказ|Плов, Чай 1@0]", "Заказ|Плов, Чай 1@0"}));
    EXPECT_EQ(shared.Marked.size(), 1u);
}

// What the printer confirmed is the document's, not the device's: the kitchen's address and the
// bar's options edited while the job waits for the bar (a backup added, as staff do when a
// printer fails) leave the kitchen's and the control ticket out when the spool is sent on.
TEST_F(DeliveringPrintersTest, APrinterAddressEditedWhileAJobWaitsKeepsWhatItConfirmed) {
    Set(2, TTake::FailsBefore);
    EXPECT_EQ(Run("1"), "waiting");
    names = {"escpos://kassa", "escpos://10.0.0.7", "escpos://bar?backup=0&backup-after=1",
             "escpos://control?width=512"};
    Set(2, TTake::Prints);
    Make();
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(Tried(1).size(), 1u);
    EXPECT_EQ(Tried(3).size(), 1u);
    EXPECT_EQ(Tried(2), (std::vector<std::string>{"[Заказ|Чай 1@0]", "Заказ|Чай 1@0"}));
    // The state names the device each document went to last, without its options.
    EXPECT_EQ(shared.Documents.at({Batch("1"), {"1", "ticket", "BAR", 0}}).Device, "escpos://bar");
}

// A job id used again for another job (the queue's table emptied and refilled) is a new job:
// nothing of the earlier job's is skipped. The same job coming back (a mark the server lost)
// prints nothing again.
TEST_F(DeliveringPrintersTest, AJobIsKnownByItsIdentityNotItsIdAlone) {
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(Run({"1", "podzakaz", "13", "1"}), "marked");
    EXPECT_EQ(Run({"1", "podzakaz", "12", "2"}), "marked");
    EXPECT_EQ(Tried(1).size(), 3u);
    shared.Marked.erase(Batch("1"));
    EXPECT_EQ(Run("1"), "marked") << "the job that came back is marked again";
    EXPECT_EQ(Tried(1).size(), 3u);
    EXPECT_EQ(Tried(3).size(), 3u);
}

// A copy that lost the queue to another one sends nothing more: the document it was about to
// spool never reaches the spool, a document it spooled before is not sent once its printer is
// back, and no job is marked.
TEST_F(DeliveringPrintersTest, ACopyThatLostTheQueueSendsNothingMore) {
    Set(1, TTake::FailsBefore, false);
    ASSERT_TRUE(delivery->Hold());
    delivery->KeepOnly({Batch("1")});
    delivery->Open(Batch("1"));
    delivery->Print(1, Ticket("KITCHEN", "Плов"));
    shared.Holder = "another copy";
    queue.push_back(Batch("1"));
    EXPECT_THROW(delivery->Print(2, Ticket("BAR", "Чай")), ELeaseLost);
    EXPECT_THROW(delivery->MarkPrinted(), ELeaseLost);
    delivery->Close();
    Set(1, TTake::Prints);
    delivery->Poll();
    EXPECT_EQ(Tried(1), std::vector<std::string>{"[Заказ|Плов@0]"});
    EXPECT_TRUE(Tried(2).empty());
    EXPECT_TRUE(shared.Marked.empty());
    EXPECT_EQ(Run("1"), "standby");
    EXPECT_EQ(delivery->Holder(), "another copy");
}

// The tries of a document that may have put it on paper, for a repeat's limit: each try the
// printer did not confirm counts, one that surely printed nothing does not, and the confirmed one
// is no uncertain try.
TEST_F(DeliveringPrintersTest, TheUncertainTriesOfADocumentAreCounted) {
    const app::TDocumentKey kitchen{"1", "ticket", "KITCHEN", 0};
    Set(1, TTake::FailsBefore);
    EXPECT_EQ(Run("1"), "waiting");
    EXPECT_EQ(store->Read(Batch("1")).UncertainTries(kitchen), 0);
    Set(1, TTake::FailsDuring);
    delivery->Poll();
    EXPECT_EQ(store->Read(Batch("1")).UncertainTries(kitchen), 1);
    Set(1, TTake::Prints);
    delivery->Poll();
    EXPECT_TRUE(Marked("1"));
    EXPECT_EQ(store->Read(Batch("1")).UncertainTries(kitchen), 1);
    EXPECT_EQ(Tried(1).back(), "Заказ|ПОВТОР@0|Плов 1@40");
}

// The bar's backup is the kassa printer, after 60 s: the bar's documents wait until then, then
// print on the kassa printer saying whom they are for and count as delivered; once the bar is
// back, new documents go to it again. How the delivery stands with the bar says so throughout.
TEST_F(DeliveringPrintersTest, ABackupTakesTheDocumentsOfAPrinterDownForLong) {
    Make({{2, app::TBackupPrinter{0, 60s}}});
    Set(2, TTake::FailsBefore, false);
    EXPECT_EQ(Run("1"), "waiting");
    now += 59s;
    delivery->Poll();
    EXPECT_TRUE(delivery->Waiting(Batch("1")));
    app::TPrinterStanding standing = delivery->Standing(2);
    EXPECT_TRUE(standing.Down);
    EXPECT_EQ(standing.DownFor, 59s);
    EXPECT_EQ(standing.Cause, QStringLiteral("paper end"));
    EXPECT_EQ(standing.Backup, std::nullopt);
    EXPECT_EQ(standing.Waiting, 1);
    EXPECT_EQ(standing.OldestWaiting, 59s);
    now += 1s;
    EXPECT_EQ(delivery->Standing(2).Backup, 0);
    EXPECT_FALSE(delivery->Standing(0).Down);
    EXPECT_EQ(delivery->Standing(0).Backup, std::nullopt);
    delivery->Poll();
    EXPECT_TRUE(Marked("1"));
    EXPECT_EQ(Run("2"), "marked");
    EXPECT_EQ(Tried(0),
              (std::vector<std::string>{"Заказ|ДЛЯ BAR@0|Чай 1@40", "Заказ|ДЛЯ BAR@0|Чай 2@40"}));
    EXPECT_EQ(Tried(2).size(), 1u);

    Set(2, TTake::Prints);
    delivery->Poll();
    EXPECT_EQ(Run("3"), "marked");
    // Up once a document succeeded on it.
    standing = delivery->Standing(2);
    EXPECT_FALSE(standing.Down);
    EXPECT_EQ(standing.DownFor, 0s);
    EXPECT_EQ(standing.Waiting, 0);
    EXPECT_EQ(Tried(0).size(), 2u);
    EXPECT_EQ(Tried(2).back(), "Заказ|Чай 3@0");
}

// The kitchen printer answers every probe and never confirms a document (a spare of another
// model): its ticket goes out once and once more marked as a repeat, then waits, and the notice
// says so; it is not sent again, however often the printer answers, while the printer's later
// tickets go on, and the printer prints again once one of them succeeds.
TEST_F(DeliveringPrintersTest, ADocumentNotConfirmedIsRepeatedOnceThenWaits) {
    Set(1, TTake::FailsDuring);
    EXPECT_EQ(Run("1"), "waiting");
    delivery->Poll();
    for (int poll = 0; poll < 5; ++poll) {
        delivery->Poll();
        EXPECT_TRUE(delivery->Waiting(Batch("1"))) << poll;
    }
    EXPECT_EQ(Tried(1),
              (std::vector<std::string>{"[Заказ|Плов 1@0]", "[Заказ|ПОВТОР@0|Плов 1@40]"}));
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "down KITCHEN (escpos://kitchen): connection closed, 1 waiting",
                           "down KITCHEN (escpos://kitchen): connection closed, 1 waiting, 1 "
                           "unconfirmed"}));
    EXPECT_EQ(delivery->PrinterStatus(1),
              "KITCHEN: connection closed, 1 document waiting (1 not confirmed after a repeat)");
    EXPECT_EQ(Tried(2).size(), 1u);
    EXPECT_EQ(Tried(3).size(), 1u);

    Set(1, TTake::Prints);
    EXPECT_EQ(Run("2"), "marked");
    EXPECT_EQ(Tried(1).back(), "Заказ|Плов 2@0") << "job 2's own ticket";
    EXPECT_EQ(notices.back(), "back KITCHEN (escpos://kitchen)");
    delivery->Poll();
    EXPECT_EQ(Tried(1).size(), 3u) << "job 1's ticket is not sent again";
    EXPECT_TRUE(delivery->Waiting(Batch("1")));
    EXPECT_EQ(delivery->PrinterStatus(1),
              "KITCHEN: 1 document waiting (1 not confirmed after a repeat)");
}

// With a backup, a document not confirmed after its repeat goes there at once, marked as a
// repeat meant for its printer; the staff heard of the printer going down, and need not hear of
// a document that waits no more.
TEST_F(DeliveringPrintersTest, ADocumentNotConfirmedAfterARepeatGoesToTheBackup) {
    Make({{1, app::TBackupPrinter{0, 60s}}});
    Set(1, TTake::FailsDuring);
    EXPECT_EQ(Run("1"), "waiting");
    delivery->Poll();
    EXPECT_TRUE(Marked("1"));
    EXPECT_EQ(Tried(0), std::vector<std::string>{"Заказ|ПОВТОР@0|ДЛЯ KITCHEN@40|Плов 1@80"});
    EXPECT_EQ(Tried(1).size(), 2u);
    EXPECT_EQ(notices, std::vector<std::string>{
                           "down KITCHEN (escpos://kitchen): connection closed, 1 waiting"});
}

// A printer that answers every probe and fails every document is down from its first failure:
// its backup takes over once that is backup-after ago, however often it answered meanwhile.
TEST_F(DeliveringPrintersTest, TheBackupTakesOverAfterItsDelayOfFlapping) {
    Make({{2, app::TBackupPrinter{0, 60s}}});
    Set(2, TTake::FailsBefore);
    EXPECT_EQ(Run("1"), "waiting");
    for (int flap = 0; flap < 5; ++flap) {
        now += 11s;
        delivery->Poll();
        EXPECT_FALSE(Marked("1")) << flap;
    }
    EXPECT_EQ(Tried(2).size(), 6u);
    EXPECT_TRUE(Tried(0).empty());
    now += 5s;
    delivery->Poll();
    EXPECT_TRUE(Marked("1"));
    EXPECT_EQ(Tried(0), std::vector<std::string>{"Заказ|ДЛЯ BAR@0|Чай 1@40"});
    EXPECT_EQ(Tried(2).size(), 6u);
}

// Whatever follows a document that came out (its history) hears of it only once the delivery
// state holds it: a crash in between prints nothing twice. It hears of it on the owner's thread,
// when the owner takes in what the senders did.
TEST_F(DeliveringPrintersTest, TheStateHoldsADocumentBeforeAnythingElseHearsOfIt) {
    class TStateWatcher final : public app::TPrinterBackend {
    public:
        explicit TStateWatcher(const TSharedState& state) : FState(state) {}
        std::vector<QString> PrinterNames() const override { return {"a", "b"}; }
        int DefaultPrinter() const override { return 0; }
        void Print(int, const TPrintDocument&) override {}
        void Delivered(int index, const TPrintDocument& document) override {
            const bool recorded = std::any_of(
                FState.Documents.begin(), FState.Documents.end(), [](const auto& entry) {
                    return entry.first.second.Printer == QStringLiteral("b") &&
                           entry.second.Confirmed;
                });
            Heard.push_back(document.Title.toStdString() + " on " + std::to_string(index) +
                            (recorded ? ", recorded" : "") + (document.Fence ? ", fenced" : ""));
        }
        std::vector<std::string> Heard;

    private:
        const TSharedState& FState;
    };
    delivery.reset();
    shared.Holder.clear();
    TMemoryDeliveryStore watchedStore(shared, QStringLiteral("watched"));
    auto watcher = std::make_unique<TStateWatcher>(shared);
    TStateWatcher& heard = *watcher;
    TDeliveringPrinters watched(std::move(watcher), watchedStore,
                                app::TDeliverySettings{{}, [this] { return now; }, false});
    watched.Print(0, Ticket("", "test"));
    ASSERT_TRUE(watched.Hold());
    watched.KeepOnly({Batch("1")});
    watched.Open(Batch("1"));
    watched.Print(1, Ticket("", "Плов"));
    watched.MarkPrinted();
    watched.Close();
    EXPECT_EQ(heard.Heard, (std::vector<std::string>{"Заказ on 0", "Заказ on 1, recorded"}));
    EXPECT_TRUE(shared.Marked.contains(Batch("1")));
}

// A test print is no job's document: it goes to the printer asked for, down or not, and its
// failure is raised as ever.
TEST_F(DeliveringPrintersTest, ATestPrintGoesToThePrinterAskedForAndRaisesItsFailure) {
    Set(2, TTake::FailsBefore);
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { delivery->Print(2, Ticket("BAR", "test")); }),
              "escpos://bar: paper end");
    EXPECT_EQ(Run("1"), "waiting");
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { delivery->Print(2, Ticket("BAR", "test")); }),
              "escpos://bar: paper end");
    EXPECT_EQ(Tried(2).size(), 3u);
}

// A job that is no longer pending (marked by hand, deleted by the ordering side) leaves the
// spool: its documents are not sent when their printer is back; one still pending is.
TEST_F(DeliveringPrintersTest, OnlyPendingJobsKeepTheirDocumentsInTheSpool) {
    Set(2, TTake::FailsBefore, false);
    EXPECT_EQ(Run("1"), "waiting");
    EXPECT_EQ(Run("2"), "waiting");
    Forget("1");
    EXPECT_EQ(Run("2"), "spooled");
    EXPECT_EQ(delivery->Standing(2).Waiting, 1);
    Set(2, TTake::Prints);
    delivery->Poll();
    EXPECT_EQ(Tried(2), (std::vector<std::string>{"[Заказ|Чай 1@0]", "Заказ|Чай 2@0"}));
    EXPECT_TRUE(Marked("2"));
    EXPECT_FALSE(Marked("1"));
}

// A job's mark follows its last document: a job none of whose documents waits is marked when its
// routine ends; one whose routine ended with a document waiting is marked when that document
// comes out, and the owner hears of each mark.
TEST_F(DeliveringPrintersTest, AJobIsMarkedWhenItsLastDocumentIsOut) {
    std::vector<std::string> marks;
    delivery->Marked = [&](const TJobIdentity& job) { marks.push_back(job.Id.toStdString()); };
    EXPECT_EQ(Run("1"), "marked");
    Set(3, TTake::FailsBefore, false);
    EXPECT_EQ(Run("2"), "waiting");
    EXPECT_EQ(marks, std::vector<std::string>{"1"});
    Set(3, TTake::Prints);
    delivery->Poll();
    EXPECT_EQ(marks, (std::vector<std::string>{"1", "2"}));
}

// With threads each printer has a sender of its own: while the kitchen's printer holds a document
// (slow, or away), the bar and the control printer go on with the documents of the jobs behind
// it; the kitchen's come out in order once it lets go, and every job is marked.
TEST_F(DeliveringPrintersTest, EachPrinterSendsAtItsOwnPace) {
    Make({}, false, true);
    {
        const std::lock_guard lock(printers.Mutex);
        printers.Printers[1].Held = true;
    }
    for (const char* job : {"1", "2", "3"}) {
        Run(job);
    }
    EXPECT_TRUE(test_support::Within(10000, [&] { return Tried(2).size() == 3; }));
    EXPECT_TRUE(test_support::Within(10000, [&] { return Tried(3).size() == 3; }));
    EXPECT_TRUE(Tried(1).empty());
    EXPECT_EQ(shared.MarkedCount(), 0u);
    printers.Release(1);
    EXPECT_TRUE(test_support::Within(10000, [&] { return Tried(1).size() == 3; }));
    EXPECT_EQ(Tried(1),
              (std::vector<std::string>{"Заказ|Плов 1@0", "Заказ|Плов 2@0", "Заказ|Плов 3@0"}));
    EXPECT_TRUE(test_support::Within(10000, [&] { return shared.MarkedCount() == 3; }));
}

// An idle printer is looked at every few seconds: one that runs out of paper, or is switched off,
// is down before any document fails on it, and the staff hear of it; back, with nothing waiting
// for it, it is up again at the next look. Another program holding it tells nothing: no false
// "down".
TEST_F(DeliveringPrintersTest, AnIdlePrinterIsWatched) {
    const auto look = [&] {
        now += app::TPrinterSenders::IdlePeriod;
        delivery->Poll();
    };
    look();
    EXPECT_TRUE(notices.empty());
    Set(2, TTake::Prints, false);
    look();
    EXPECT_EQ(notices, std::vector<std::string>{"down escpos://bar: paper end, 0 waiting"});
    EXPECT_TRUE(delivery->Standing(2).Down);
    {
        const std::lock_guard lock(printers.Mutex);
        printers.Printers[1].Busy = true;
    }
    look();
    EXPECT_FALSE(delivery->Standing(1).Down) << "busy with another program";
    Set(2, TTake::Prints, true);
    delivery->Poll();
    EXPECT_FALSE(delivery->Standing(2).Down) << "a printer that is down is looked at each poll";
    EXPECT_EQ(notices.back(), "back escpos://bar");
    EXPECT_TRUE(Tried(2).empty());
}

// A roll near its end is told once, when it is first seen, and printing goes on; a new roll, and
// the next one's end, is told again.
TEST_F(DeliveringPrintersTest, PaperRunningLowIsToldOnceARoll) {
    const auto says = [&](const char* words) {
        const std::lock_guard lock(printers.Mutex);
        printers.Printers[2].Says = QString::fromUtf8(words);
    };
    says("paper near end");
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(Run("2"), "marked");
    now += app::TPrinterSenders::IdlePeriod;
    delivery->Poll();
    EXPECT_EQ(notices, std::vector<std::string>{"low BAR"});
    EXPECT_EQ(Tried(2).size(), 2u);
    says("online");
    now += app::TPrinterSenders::IdlePeriod;
    delivery->Poll();
    says("paper near end");
    EXPECT_EQ(Run("3"), "marked");
    EXPECT_EQ(notices, (std::vector<std::string>{"low BAR", "low BAR"}));
}

// The printers are named by the restaurant's printers rows from the first queue check, before
// any document; two rows on one printer name it both.
TEST_F(DeliveringPrintersTest, PrintersAreNamedFromTheFirstCheck) {
    shared.PrinterRoles = {{0, {"KASSA"}}, {1, {"BAR", "KITCHEN"}}};
    ASSERT_TRUE(delivery->Hold());
    delivery->KeepOnly({});
    EXPECT_EQ(delivery->NamesOf(1), (QStringList{"BAR", "KITCHEN"}));
    EXPECT_EQ(delivery->PrinterStatus(0), "KASSA");
    EXPECT_EQ(delivery->PrinterStatus(3), "");
}

}  // namespace
