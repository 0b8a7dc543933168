#include "app/delivery/delivering_printers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>
#include <vector>

#include "tests/support/raised_message.h"

namespace {

using namespace std::chrono_literals;
using app::EDocumentsWaiting;
using app::EPrinter;
using app::EPrintUncertain;
using app::TDeliveringPrinters;
using app::TPrintDocument;
using app::TPrinterNotice;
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

    explicit TScriptedPrinters(std::array<TState, 4>& states) : FStates(states) {}

    std::vector<QString> PrinterNames() const override {
        return {"escpos://kassa", "escpos://kitchen", "escpos://bar", "escpos://control"};
    }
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
};

TPrintDocument Ticket(const char* logicalPrinter, const char* dish) {
    return {"Заказ", {{0, 0, 9, dish}}, logicalPrinter};
}

// A job of the sample kind: a kitchen ticket, a bar ticket and the control ticket, on printers
// 1, 2 and 3, as the receipt routine hands them over one after the other.
class DeliveringPrintersTest : public ::testing::Test {
protected:
    DeliveringPrintersTest() { Make(); }

    void Make(std::map<int, app::TBackupPrinter> backups = {}) {
        delivery = std::make_unique<TDeliveringPrinters>(
            std::make_unique<TScriptedPrinters>(printers),
            app::TDeliverySettings{state.filePath(QStringLiteral("delivered")), std::move(backups),
                                   [this] { return now; }, false});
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

    // Runs the job as the queue does: "marked", "waiting" or the error.
    std::string Run(const char16_t* job) {
        delivery->Open(job);
        try {
            delivery->Print(1, Ticket("KITCHEN", "Плов"));
            delivery->Print(2, Ticket("BAR", "Чай"));
            delivery->Print(3, Ticket("CONTROL", "Плов, Чай"));
            delivery->CheckComplete();
        } catch (const EDocumentsWaiting&) {
            delivery->Close(false);
            return "waiting";
        }
        delivery->Close(true);
        return "marked";
    }

    QTemporaryDir state;
    std::array<TScriptedPrinters::TState, 4> printers{};
    app::TPrinterWatch::Clock::time_point now{};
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
    EXPECT_EQ(Run(u"1"), "waiting");
    EXPECT_EQ(notices, std::vector<std::string>{"down BAR (escpos://bar): paper end, 1 waiting"});
    EXPECT_TRUE(delivery->Waiting(u"1"));
    EXPECT_EQ(Run(u"2"), "waiting");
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
    EXPECT_EQ(Run(u"1"), "marked");
    EXPECT_EQ(notices.back(), "back BAR (escpos://bar)");
    EXPECT_EQ(Run(u"2"), "marked");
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
    EXPECT_EQ(Run(u"1"), "waiting");
    printers[1].Take = TTake::Prints;
    printers[2].Take = TTake::Prints;
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run(u"1"), "marked");
    EXPECT_EQ(printers[1].Tried,
              (std::vector<std::string>{"[Заказ|Плов@0]", "Заказ|ПОВТОР@0|Плов@40"}));
    EXPECT_EQ(printers[2].Tried, (std::vector<std::string>{"[Заказ|Чай@0]", "Заказ|Чай@0"}));
}

// A process that dies in the middle of a job, started again: what was confirmed is skipped, a
// document it was sending is repeated with the mark, the rest prints as it is.
TEST_F(DeliveringPrintersTest, AfterARestartOnlyWhatWasNotConfirmedPrints) {
    delivery->Open(u"1");
    delivery->Print(1, Ticket("KITCHEN", "Плов"));
    {
        // Killed while the bar's ticket was on its way: its try was announced, never resolved.
        app::TDeliveryRecord record(state.filePath(QStringLiteral("delivered")));
        record.Sending({"1", 1, "escpos://bar"});
    }
    delivery.reset();
    Make();
    EXPECT_EQ(Run(u"1"), "marked");
    EXPECT_EQ(printers[1].Tried, std::vector<std::string>{"Заказ|Плов@0"});
    EXPECT_EQ(printers[2].Tried, std::vector<std::string>{"Заказ|ПОВТОР@0|Чай@40"});
    EXPECT_EQ(printers[3].Tried, std::vector<std::string>{"Заказ|Плов, Чай@0"});
    // Marked: the record holds nothing of the job any more.
    EXPECT_TRUE(app::TDeliveryRecord(state.filePath(QStringLiteral("delivered"))).Jobs().empty());
}

// The bar's backup is the kassa printer, after 60 s: the bar's documents wait until then, then
// print on the kassa printer saying whom they are for and count as delivered; once the bar is
// back, new documents go to it again. How the delivery stands with the bar says so throughout.
TEST_F(DeliveringPrintersTest, ABackupTakesTheDocumentsOfAPrinterDownForLong) {
    Make({{2, app::TBackupPrinter{0, 60s}}});
    printers[2].Take = TTake::FailsBefore;
    printers[2].Ready = false;
    EXPECT_EQ(Run(u"1"), "waiting");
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
    EXPECT_EQ(Run(u"1"), "marked");
    EXPECT_EQ(Run(u"2"), "marked");
    EXPECT_EQ(printers[0].Tried,
              (std::vector<std::string>{"Заказ|ДЛЯ BAR@0|Чай@40", "Заказ|ДЛЯ BAR@0|Чай@40"}));
    EXPECT_EQ(printers[2].Tried.size(), 1u);

    printers[2].Take = TTake::Prints;
    printers[2].Ready = true;
    delivery->Poll();
    EXPECT_EQ(Run(u"3"), "marked");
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
    EXPECT_EQ(Run(u"1"), "waiting");
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run(u"1"), "waiting");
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
    EXPECT_EQ(Run(u"2"), "marked");
    EXPECT_EQ(printers[1].Tried.back(), "Заказ|Плов@0") << "job 2's own ticket";
    EXPECT_EQ(notices.back(), "back KITCHEN (escpos://kitchen)");
    EXPECT_EQ(Run(u"1"), "waiting");
    EXPECT_EQ(printers[1].Tried.size(), 3u) << "job 1's ticket is not sent again";
    EXPECT_TRUE(delivery->Waiting(u"1"));
    EXPECT_EQ(delivery->PrinterStatus(1), "1 document waiting (1 not confirmed after a repeat)");
}

// With a backup, a document not confirmed after its repeat goes there at once, marked as a
// repeat meant for its printer.
TEST_F(DeliveringPrintersTest, ADocumentNotConfirmedAfterARepeatGoesToTheBackup) {
    Make({{1, app::TBackupPrinter{0, 60s}}});
    printers[1].Take = TTake::FailsDuring;
    EXPECT_EQ(Run(u"1"), "waiting");
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run(u"1"), "waiting");
    EXPECT_EQ(notices.back(),
              "down KITCHEN (escpos://kitchen): connection closed, 1 waiting, 1 "
              "unconfirmed for the backup");
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run(u"1"), "marked");
    EXPECT_EQ(printers[0].Tried, std::vector<std::string>{"Заказ|ПОВТОР@0|ДЛЯ KITCHEN@40|Плов@80"});
    EXPECT_EQ(printers[1].Tried.size(), 2u);
}

// A printer that answers every probe and fails every document is down from its first failure:
// its backup takes over once that is backup-after ago, however often it answered meanwhile.
TEST_F(DeliveringPrintersTest, TheBackupTakesOverAfterItsDelayOfFlapping) {
    Make({{2, app::TBackupPrinter{0, 60s}}});
    printers[2].Take = TTake::FailsBefore;
    EXPECT_EQ(Run(u"1"), "waiting");
    for (int flap = 0; flap < 5; ++flap) {
        now += 11s;
        EXPECT_TRUE(delivery->Poll()) << flap;
        EXPECT_EQ(Run(u"1"), "waiting") << flap;
    }
    EXPECT_EQ(printers[2].Tried.size(), 6u);
    EXPECT_TRUE(printers[0].Tried.empty());
    now += 5s;
    EXPECT_TRUE(delivery->Poll());
    EXPECT_EQ(Run(u"1"), "marked");
    EXPECT_EQ(printers[0].Tried, std::vector<std::string>{"Заказ|ДЛЯ BAR@0|Чай@40"});
    EXPECT_EQ(printers[2].Tried.size(), 6u);
}

// Whatever follows a document that came out (its history) hears of it only once the record
// holds it: a crash in between prints nothing twice.
TEST_F(DeliveringPrintersTest, TheRecordHoldsADocumentBeforeAnythingElseHearsOfIt) {
    class TRecordWatcher final : public app::TPrinterBackend {
    public:
        explicit TRecordWatcher(QString path) : FPath(std::move(path)) {}
        std::vector<QString> PrinterNames() const override { return {"a", "b"}; }
        int DefaultPrinter() const override { return 0; }
        void Print(int, const TPrintDocument&) override {}
        void Delivered(int index, const TPrintDocument& document) override {
            Heard.push_back(
                document.Title.toStdString() + " on " + std::to_string(index) +
                (app::TDeliveryRecord(FPath).Delivered({"1", 0, "b"}) ? ", recorded" : ""));
        }
        std::vector<std::string> Heard;

    private:
        QString FPath;
    };
    const QString path = state.filePath(QStringLiteral("watched"));
    auto watcher = std::make_unique<TRecordWatcher>(path);
    TRecordWatcher& heard = *watcher;
    TDeliveringPrinters watched(std::move(watcher),
                                app::TDeliverySettings{path, {}, [this] { return now; }, false});
    watched.Print(0, Ticket("", "test"));
    watched.Open(u"1");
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
    EXPECT_EQ(Run(u"1"), "waiting");
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { delivery->Print(2, Ticket("BAR", "test")); }),
              "escpos://bar: paper end");
    EXPECT_EQ(printers[2].Tried.size(), 3u);
}

// A job that is no longer pending (marked by hand, deleted by the ordering side) leaves the
// record; one still pending keeps its documents there.
TEST_F(DeliveringPrintersTest, TheRecordKeepsOnlyPendingJobs) {
    printers[2].Take = TTake::FailsBefore;
    EXPECT_EQ(Run(u"1"), "waiting");
    EXPECT_EQ(Run(u"2"), "waiting");
    delivery->KeepOnly({u"2"});
    EXPECT_FALSE(delivery->Waiting(u"1"));
    EXPECT_EQ(delivery->WaitingFor(2), 1);
    EXPECT_EQ(app::TDeliveryRecord(state.filePath(QStringLiteral("delivered"))).Jobs(),
              std::set<QString>{"2"});
}

}  // namespace
