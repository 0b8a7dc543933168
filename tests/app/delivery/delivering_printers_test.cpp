#include "app/delivery/delivering_printers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/delivery/memory_delivery_store.h"
#include "tests/support/raised_message.h"

namespace {

using namespace std::chrono_literals;
using app::EDocumentsWaiting;
using app::ELeaseLost;
using app::EPrinter;
using app::EPrintUncertain;
using app::TDeliveringPrinters;
using app::TPrintDocument;
using app::TPrinterNotice;
using delivery_test::TMemoryDeliveryStore;
using delivery_test::TSharedState;
using test_support::RaisedMessage;

// How a printer of the script takes the next document.
enum class TTake { Prints, FailsBefore, FailsDuring };

// Four printers whose behaviour the test sets: each keeps what came out on it.
class TScriptedPrinters final : public app::TPrinterBackend {
public:
    struct TState {
        TTake Take = TTake::Prints;
        bool Ready = true;
        // "title|first text", one a document tried; a failed try in brackets.
        std::vector<std::string> Tried;
    };

    TScriptedPrinters(std::array<TState, 4>& states, const std::vector<QString>& names)
        : FStates(states), FNames(names) {}

    std::vector<QString> PrinterNames() const override { return FNames; }
    int DefaultPrinter() const override { return 0; }
    void Print(int index, const TPrintDocument& document) override {
        TState& state = FStates.at(std::size_t(index));
        std::string text = document.Title.toStdString();
        for (const app::TPrintOp& op : document.Ops) {
            text += "|" + op.Text.toStdString() + "@" + std::to_string(op.Y);
        }
        const std::string name = PrinterNames()[std::size_t(index)].toStdString();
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
        return {FStates.at(std::size_t(index)).Ready, {}};
    }

private:
    std::array<TState, 4>& FStates;
    std::vector<QString> FNames;
};

TPrintDocument Ticket(const char* logicalPrinter, const char* dish) {
    return {"Заказ", {{0, 0, 9, dish}}, logicalPrinter, {app::TDocumentKind::Ticket}};
}

const app::TJobIdentity FirstBatch{"1", "podzakaz", "12", "1"};

// A job of the sample kind: a kitchen ticket, a bar ticket and the control ticket, on printers
// 1, 2 and 3, as the receipt routine hands them over one after the other. Each delivery made is a
// copy of the service of its own over one shared delivery state.
class DeliveringPrintersTest : public ::testing::Test {
protected:
    DeliveringPrintersTest() { Make(); }

    // A copy of the service that starts now, as the one before it stops; the copy before gives
    // the queue up unless it is still there (alive).
    void Make(std::map<int, app::TBackupPrinter> backups = {}, bool alive = false) {
        if (!alive) {
            delivery.reset();
            shared.Holder.clear();
        }
        store =
            std::make_unique<TMemoryDeliveryStore>(shared, QStringLiteral("copy %1").arg(++copies));
        delivery = std::make_unique<TDeliveringPrinters>(
            std::make_unique<TScriptedPrinters>(printers, names), *store,
            app::TDeliverySettings{std::move(backups), [this] { return now; }, false});
        delivery->Notify = [this](const TPrinterNotice& notice) {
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
            logged.push_back(line.toStdString());
        };
    }

    // Runs the job as the queue does, once this copy holds the queue: "marked", "waiting" or
    // "lost".
    std::string Run(app::TJobIdentity job) {
        if (!delivery->Hold()) {
            return "standby";
        }
        delivery->Open(job);
        try {
            delivery->Print(1, Ticket("KITCHEN", "Плов"));
            delivery->Print(2, Ticket("BAR", "Чай"));
            delivery->Print(3, Ticket("CONTROL", "Плов, Чай"));
            delivery->CheckComplete();
            EXPECT_TRUE(delivery->MarkPrinted());
        } catch (const EDocumentsWaiting&) {
            delivery->Close(false);
            return "waiting";
        } catch (const ELeaseLost&) {
            delivery->Close(false);
            return "lost";
        }
        delivery->Close(true);
        return "marked";
    }
    std::string Run(const char* id) { return Run({id, "podzakaz", "12", "1"}); }

    TSharedState shared;
    int copies = 0;
    std::vector<QString> names{"escpos://kassa", "escpos://kitchen", "escpos://bar",
                               "escpos://control"};
    std::array<TScriptedPrinters::TState, 4> printers{};
    app::TPrinterWatch::Clock::time_point now{};
    std::unique_ptr<TMemoryDeliveryStore> store;
    std::unique_ptr<TDeliveringPrinters> delivery;
    std::vector<std::string> notices;
    std::vector<std::string> logged;
};

// The bar is out of paper: the kitchen's and the control ticket come out once, the job waits for
// the bar alone, a job behind it prints its own kitchen and control tickets at once without
// trying the bar, and once the bar is back each job prints the bar's ticket and nothing else.
TEST_F(DeliveringPrintersTest, AFailedPrinterHoldsBackOnlyItsOwnDocuments) {
    printers[2].Take = TTake::FailsBefore;
    printers[2].Ready = false;
    EXPECT_EQ(Run("1"), "waiting");
    EXPECT_EQ(notices, std::vector<std::string>{"down BAR (escpos://bar): paper end, 1 waiting"});
    EXPECT_TRUE(delivery->Waiting(u"1"));
    EXPECT_EQ(Run("2"), "waiting");
    EXPECT_EQ(printers[2].Tried, std::vector<std::string>{"[Заказ|Чай@0]"}) << "tried once";
    EXPECT_EQ(printers[1].Tried.size(), 2u);
    EXPECT_EQ(printers[3].Tried.size(), 2u);
    EXPECT_EQ(delivery->WaitingFor(2), 2);
    EXPECT_EQ(delivery->PrinterStatus(2), "paper end, 2 documents waiting");
    EXPECT_FALSE(delivery->Poll());
    EXPECT_EQ(notices.size(), 1u) << "one notice, not one a try";

    printers[2].Take = TTake::Prints;
    printers[2].Ready = true;
    EXPECT_TRUE(delivery->Poll());
    EXPECT_FALSE(delivery->Poll()) << "told once";
    EXPECT_EQ(notices.size(), 1u) << "back once a document is out on it, not when it answers";
    EXPECT_FALSE(delivery->Waiting(u"1"));
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(notices.back(), "back BAR (escpos://bar)");
    EXPECT_EQ(Run("2"), "marked");
    EXPECT_EQ(printers[1].Tried.size(), 2u);
    EXPECT_EQ(printers[3].Tried.size(), 2u);
    EXPECT_EQ(printers[2].Tried,
              (std::vector<std::string>{"[Заказ|Чай@0]", "Заказ|Чай@0", "Заказ|Чай@0"}));
    EXPECT_EQ(delivery->PrinterStatus(2), "");
    EXPECT_EQ(logged.size(), 4u) << "each skipped document said once";
    EXPECT_EQ(notices.size(), 2u);
}

// A document that may have come out (the connection broke during it) is printed again at the
// next try with the mark above it; a document that surely did not is printed as it is.
TEST_F(DeliveringPrintersTest, ADocumentThatMayHaveComeOutIsRepeatedWithTheMark) {
    printers[1].Take = TTake::FailsDuring;
    printers[2].Take = TTake::FailsBefore;
    EXPECT_EQ(Run("1"), "waiting");
    printers[1].Take = TTake::Prints;
    printers[2].Take = TTake::Prints;
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(printers[1].Tried,
              (std::vector<std::string>{"[Заказ|Плов@0]", "Заказ|ПОВТОР@0|Плов@40"}));
    EXPECT_EQ(printers[2].Tried, (std::vector<std::string>{"[Заказ|Чай@0]", "Заказ|Чай@0"}));
}

// A copy that dies in the middle of a job, and the copy that takes the queue over (on this
// machine or another): what was confirmed is skipped, a document that was on its way is repeated
// with the mark, the rest prints as it is.
TEST_F(DeliveringPrintersTest, ACopyThatTakesOverPrintsOnlyWhatWasNotConfirmed) {
    ASSERT_TRUE(delivery->Hold());
    delivery->Open(FirstBatch);
    delivery->Print(1, Ticket("KITCHEN", "Плов"));
    // Killed while the bar's ticket was on its way: its try was announced, never resolved.
    store->Sending({"1", "ticket", "BAR", 0}, "escpos://bar");
    Make();
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(printers[1].Tried, std::vector<std::string>{"Заказ|Плов@0"});
    EXPECT_EQ(printers[2].Tried, std::vector<std::string>{"Заказ|ПОВТОР@0|Чай@40"});
    EXPECT_EQ(printers[3].Tried, std::vector<std::string>{"Заказ|Плов, Чай@0"});
    EXPECT_EQ(shared.Marked.size(), 1u);
}

// What the printer confirmed is the document's, not the device's: the kitchen's address and the
// bar's options edited while the job waits for the bar (a backup added, as staff do when a
// printer fails) leave the kitchen's and the control ticket out when the job runs again.
TEST_F(DeliveringPrintersTest, APrinterAddressEditedWhileAJobWaitsKeepsWhatItConfirmed) {
    printers[2].Take = TTake::FailsBefore;
    EXPECT_EQ(Run("1"), "waiting");
    names = {"escpos://kassa", "escpos://10.0.0.7", "escpos://bar?backup=0&backup-after=1",
             "escpos://control?width=512"};
    printers[2].Take = TTake::Prints;
    Make();
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(printers[1].Tried.size(), 1u);
    EXPECT_EQ(printers[3].Tried.size(), 1u);
    EXPECT_EQ(printers[2].Tried, (std::vector<std::string>{"[Заказ|Чай@0]", "Заказ|Чай@0"}));
    // The state names the device each document went to last, without its options.
    EXPECT_EQ(
        shared.Documents.at({TSharedState::KeyOf(FirstBatch), {"1", "ticket", "BAR", 0}}).Device,
        "escpos://bar");
}

// A job id used again for another job (the queue's table emptied and refilled) is a new job:
// nothing of the earlier job's is skipped. The same job coming back (a mark the server lost)
// prints nothing again.
TEST_F(DeliveringPrintersTest, AJobIsKnownByItsIdentityNotItsIdAlone) {
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(Run({"1", "podzakaz", "13", "1"}), "marked");
    EXPECT_EQ(Run({"1", "podzakaz", "12", "2"}), "marked");
    EXPECT_EQ(printers[1].Tried.size(), 3u);
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(printers[1].Tried.size(), 3u) << "the job that came back";
    EXPECT_EQ(printers[3].Tried.size(), 3u);
}

// A copy that lost the queue to another one in the middle of a job sends nothing more: the
// document it was about to print never reaches the printer, and the job is not marked.
TEST_F(DeliveringPrintersTest, ACopyThatLostTheQueueSendsNothingMore) {
    ASSERT_TRUE(delivery->Hold());
    delivery->Open(FirstBatch);
    delivery->Print(1, Ticket("KITCHEN", "Плов"));
    shared.Holder = "another copy";
    EXPECT_THROW(delivery->Print(2, Ticket("BAR", "Чай")), ELeaseLost);
    EXPECT_THROW(delivery->MarkPrinted(), ELeaseLost);
    delivery->Close(false);
    EXPECT_TRUE(printers[2].Tried.empty());
    EXPECT_TRUE(shared.Marked.empty());
    EXPECT_EQ(Run("1"), "standby");
    EXPECT_EQ(delivery->Holder(), "another copy");
}

// The tries of a document that may have put it on paper, for a repeat's limit: each try the
// printer did not confirm counts, one that surely printed nothing does not, and the confirmed one
// is no uncertain try.
TEST_F(DeliveringPrintersTest, TheUncertainTriesOfADocumentAreCounted) {
    const app::TDocumentKey kitchen{"1", "ticket", "KITCHEN", 0};
    printers[1].Take = TTake::FailsBefore;
    EXPECT_EQ(Run("1"), "waiting");
    store->Open(FirstBatch);
    EXPECT_EQ(store->UncertainTries(kitchen), 0);
    printers[1].Take = TTake::FailsDuring;
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run("1"), "waiting");
    store->Open(FirstBatch);
    EXPECT_EQ(store->UncertainTries(kitchen), 1);
    printers[1].Take = TTake::Prints;
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(store->UncertainTries(kitchen), 1);
    EXPECT_EQ(printers[1].Tried.back(), "Заказ|ПОВТОР@0|Плов@40");
}

// The bar's backup is the kassa printer, after 60 s: the bar's documents wait until then, then
// print on the kassa printer saying whom they are for and count as delivered; once the bar is
// back, new documents go to it again. How the delivery stands with the bar says so throughout.
TEST_F(DeliveringPrintersTest, ABackupTakesTheDocumentsOfAPrinterDownForLong) {
    Make({{2, app::TBackupPrinter{0, 60s}}});
    printers[2].Take = TTake::FailsBefore;
    printers[2].Ready = false;
    EXPECT_EQ(Run("1"), "waiting");
    now += 59s;
    EXPECT_FALSE(delivery->Poll());
    EXPECT_TRUE(delivery->Waiting(u"1"));
    app::TPrinterStanding standing = delivery->Standing(2);
    EXPECT_TRUE(standing.Down);
    EXPECT_EQ(standing.DownFor, 59s);
    EXPECT_EQ(standing.Cause, QStringLiteral("paper end"));
    EXPECT_EQ(standing.Backup, std::nullopt);
    EXPECT_EQ(standing.Waiting, 1);
    now += 1s;
    EXPECT_EQ(delivery->Standing(2).Backup, 0);
    EXPECT_FALSE(delivery->Standing(0).Down);
    EXPECT_EQ(delivery->Standing(0).Backup, std::nullopt);
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(Run("2"), "marked");
    EXPECT_EQ(printers[0].Tried,
              (std::vector<std::string>{"Заказ|ДЛЯ BAR@0|Чай@40", "Заказ|ДЛЯ BAR@0|Чай@40"}));
    EXPECT_EQ(printers[2].Tried.size(), 1u);

    printers[2].Take = TTake::Prints;
    printers[2].Ready = true;
    delivery->Poll();
    EXPECT_EQ(Run("3"), "marked");
    // Up once a document succeeded on it.
    standing = delivery->Standing(2);
    EXPECT_FALSE(standing.Down);
    EXPECT_EQ(standing.DownFor, 0s);
    EXPECT_EQ(standing.Waiting, 0);
    EXPECT_EQ(printers[0].Tried.size(), 2u);
    EXPECT_EQ(printers[2].Tried.back(), "Заказ|Чай@0");
}

// The kitchen printer answers every probe and never confirms a document (a spare of another
// model): its ticket goes out once and once more marked as a repeat, then waits, and the notice
// says so; it is not sent again, however often the printer answers, while the printer's later
// tickets go on, and the printer prints again once one of them succeeds.
TEST_F(DeliveringPrintersTest, ADocumentNotConfirmedIsRepeatedOnceThenWaits) {
    printers[1].Take = TTake::FailsDuring;
    EXPECT_EQ(Run("1"), "waiting");
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run("1"), "waiting");
    for (int poll = 0; poll < 5; ++poll) {
        EXPECT_FALSE(delivery->Poll()) << poll;
        EXPECT_TRUE(delivery->Waiting(u"1"));
    }
    EXPECT_EQ(printers[1].Tried,
              (std::vector<std::string>{"[Заказ|Плов@0]", "[Заказ|ПОВТОР@0|Плов@40]"}));
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "down KITCHEN (escpos://kitchen): connection closed, 1 waiting",
                           "down KITCHEN (escpos://kitchen): connection closed, 1 waiting, 1 "
                           "unconfirmed"}));
    EXPECT_EQ(delivery->PrinterStatus(1),
              "connection closed, 1 document waiting (1 not confirmed after a repeat)");
    EXPECT_EQ(printers[2].Tried.size(), 1u);
    EXPECT_EQ(printers[3].Tried.size(), 1u);

    printers[1].Take = TTake::Prints;
    EXPECT_EQ(Run("2"), "marked");
    EXPECT_EQ(printers[1].Tried.back(), "Заказ|Плов@0") << "job 2's own ticket";
    EXPECT_EQ(notices.back(), "back KITCHEN (escpos://kitchen)");
    EXPECT_EQ(Run("1"), "waiting");
    EXPECT_EQ(printers[1].Tried.size(), 3u) << "job 1's ticket is not sent again";
    EXPECT_TRUE(delivery->Waiting(u"1"));
    EXPECT_EQ(delivery->PrinterStatus(1), "1 document waiting (1 not confirmed after a repeat)");
}

// With a backup, a document not confirmed after its repeat goes there at once, marked as a
// repeat meant for its printer.
TEST_F(DeliveringPrintersTest, ADocumentNotConfirmedAfterARepeatGoesToTheBackup) {
    Make({{1, app::TBackupPrinter{0, 60s}}});
    printers[1].Take = TTake::FailsDuring;
    EXPECT_EQ(Run("1"), "waiting");
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run("1"), "waiting");
    EXPECT_EQ(notices.back(),
              "down KITCHEN (escpos://kitchen): connection closed, 1 waiting, 1 "
              "unconfirmed for the backup");
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(printers[0].Tried, std::vector<std::string>{"Заказ|ПОВТОР@0|ДЛЯ KITCHEN@40|Плов@80"});
    EXPECT_EQ(printers[1].Tried.size(), 2u);
}

// A printer that answers every probe and fails every document is down from its first failure:
// its backup takes over once that is backup-after ago, however often it answered meanwhile.
TEST_F(DeliveringPrintersTest, TheBackupTakesOverAfterItsDelayOfFlapping) {
    Make({{2, app::TBackupPrinter{0, 60s}}});
    printers[2].Take = TTake::FailsBefore;
    EXPECT_EQ(Run("1"), "waiting");
    for (int flap = 0; flap < 5; ++flap) {
        now += 11s;
        EXPECT_TRUE(delivery->Poll()) << flap;
        EXPECT_EQ(Run("1"), "waiting") << flap;
    }
    EXPECT_EQ(printers[2].Tried.size(), 6u);
    EXPECT_TRUE(printers[0].Tried.empty());
    now += 5s;
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run("1"), "marked");
    EXPECT_EQ(printers[0].Tried, std::vector<std::string>{"Заказ|ДЛЯ BAR@0|Чай@40"});
    EXPECT_EQ(printers[2].Tried.size(), 6u);
}

// Whatever follows a document that came out (its history) hears of it only once the delivery
// state holds it: a crash in between prints nothing twice.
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
                            (recorded ? ", recorded" : ""));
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
    watched.Open({"1", "podzakaz", "12", "1"});
    watched.Print(1, Ticket("", "Плов"));
    watched.CheckComplete();
    watched.Close(true);
    EXPECT_EQ(heard.Heard, (std::vector<std::string>{"Заказ on 0", "Заказ on 1, recorded"}));
}

// A test print is no job's document: it goes to the printer asked for, down or not, and its
// failure is raised as ever.
TEST_F(DeliveringPrintersTest, ATestPrintGoesToThePrinterAskedForAndRaisesItsFailure) {
    printers[2].Take = TTake::FailsBefore;
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { delivery->Print(2, Ticket("BAR", "test")); }),
              "escpos://bar: paper end");
    EXPECT_EQ(Run("1"), "waiting");
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { delivery->Print(2, Ticket("BAR", "test")); }),
              "escpos://bar: paper end");
    EXPECT_EQ(printers[2].Tried.size(), 3u);
}

// A job that is no longer pending (marked by hand, deleted by the ordering side) waits for no
// printer any more; one still pending does.
TEST_F(DeliveringPrintersTest, OnlyPendingJobsWaitForAPrinter) {
    printers[2].Take = TTake::FailsBefore;
    EXPECT_EQ(Run("1"), "waiting");
    EXPECT_EQ(Run("2"), "waiting");
    delivery->KeepOnly({u"2"});
    EXPECT_FALSE(delivery->Waiting(u"1"));
    EXPECT_EQ(delivery->WaitingFor(2), 1);
}

}  // namespace
