#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>

#include "app/history/document_history.h"
#include "app/history/history_window.h"
#include "app/printing/document_marks.h"
#include "app/printing/escpos_printer.h"
#include "app/printing/escpos_raster.h"
#include "app/printing/uri_printers.h"
#include "tests/app/window/service_fixture.h"
#include "tests/support/escpos_emulator.h"

namespace service_test {
namespace {

using test_support::TEscPosEmulator;
using test_support::TEscPosState;

// Keeps what went to the printer it wraps, whether it came out or not.
class TWitness final : public app::TPrinterDevice {
public:
    explicit TWitness(std::unique_ptr<app::TPrinterDevice> device) : FDevice(std::move(device)) {}

    QString Name() const override { return FDevice->Name(); }
    void Print(const app::TPrintDocument& document) override {
        Sent.push_back(document);
        FDevice->Print(document);
    }
    QString LastStatus() const override { return FDevice->LastStatus(); }
    app::TPrinterHealth Probe() const override { return FDevice->Probe(); }

    std::vector<app::TPrintDocument> Sent;

private:
    std::unique_ptr<app::TPrinterDevice> FDevice;
};

// The service printing on four receipt printers on the network (the emulator's), KASSA to
// CONTROL at ports 0 to 3 as the fixture's printers rows have them.
class ReceiptPrintersTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (int i = 0; i < 4; ++i) {
            emulators.push_back(TEscPosEmulator::OnTcp());
        }
        InsertSettings();
        InsertSmallOrder();
        StartWith({});
    }

    // The window anew, its printers the emulators with the backups given and, by index, the
    // parameters of their URIs.
    void StartWith(std::map<int, app::TBackupPrinter> backups,
                   std::vector<QString> parameters = {}) {
        form.reset();
        witnesses.clear();
        std::vector<std::unique_ptr<app::TPrinterDevice>> devices;
        for (const auto& emulator : emulators) {
            QString uri = QStringLiteral("escpos://127.0.0.1:%1").arg(emulator->Port());
            if (const std::size_t i = devices.size();
                i < parameters.size() && !parameters[i].isEmpty()) {
                uri += QLatin1Char('?') + parameters[i];
            }
            auto witness = std::make_unique<TWitness>(
                std::make_unique<app::TEscPosPrinter>(app::ParsePrinterUri(uri), limits));
            witnesses.push_back(witness.get());
            devices.push_back(std::move(witness));
        }
        UsePrinters(std::make_unique<app::TUriPrinters>(std::move(devices)), std::move(backups));
        window = &Start();
        window->Pause = [](int) {};
        window->SteadyNow = [this] { return now; };
        window->settings();
    }

    void Queue(const std::u16string& jobs) {
        Execute(u"insert into print (type, status, zakaz, podzakaz) values " + jobs);
    }

    void Check() {
        window->Guarded([&] { window->check_print(); });
    }

    // The documents each emulator has received so far.
    std::vector<std::size_t> Received() const {
        std::vector<std::size_t> counts;
        for (const auto& emulator : emulators) {
            counts.push_back(emulator->Documents().size());
        }
        return counts;
    }

    // A connect limit shorter than the printers' own, for the printer that is switched off.
    app::TEscPosLimits limits{std::chrono::milliseconds(500), std::chrono::seconds(1),
                              std::chrono::seconds(10)};
    std::vector<std::unique_ptr<TEscPosEmulator>> emulators;
    std::vector<TWitness*> witnesses;
    app::TForm1* window = nullptr;
    std::chrono::steady_clock::time_point now{};
};

// Every document of the sample order comes out as the image of its ops, as wide as the paper,
// followed by a cut, on the printer its printers row names.
TEST_F(ReceiptPrintersTest, EveryDocumentComesOutAsItsImageFollowedByACut) {
    Queue(
        u"('podzakaz', 'no', 12, 1), ('predcheck', 'no', 12, null), "
        u"('zakaz_close', 'no', 12, null)");
    for (int check = 0; check < 3; ++check) {
        Check();
    }
    window->Guarded([&] { window->Button1Click(); });
    ASSERT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Value(u"select count(*) from print where status='no'"), u"0");
    // The kitchen's ticket; the bill twice, the closing receipt and the test print on KASSA;
    // the control ticket and the closing receipt's control copy on CONTROL.
    const std::size_t expected[] = {4, 1, 0, 2};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(emulators[i]->WaitForDocuments(expected[i], std::chrono::seconds(10))) << i;
        const auto received = emulators[i]->Documents();
        ASSERT_EQ(received.size(), expected[i]) << i;
        ASSERT_EQ(witnesses[i]->Sent.size(), expected[i]) << i;
        for (std::size_t d = 0; d < received.size(); ++d) {
            EXPECT_TRUE(received[d].Cut) << i << "/" << d;
            EXPECT_EQ(received[d].Image.width(), 576) << i << "/" << d;
            EXPECT_TRUE(received[d].Image == app::RasterImage(witnesses[i]->Sent[d], 576))
                << i << "/" << d;
        }
    }
}

// Each printer of the restaurant down in turn (out of paper, cover open, offline, refusing
// connections) during each kind of job, with a second job of the kind behind the first: the
// documents for the other printers come out at once, nothing is reported as an error, and once
// the printer is back each document comes out exactly once and both jobs are marked.
TEST_F(ReceiptPrintersTest, APrinterDownHoldsBackOnlyItsOwnDocumentsAndEachComesOutOnce) {
    const struct {
        const char16_t* job;
        // The documents one job prints on KASSA, KITCHEN, BAR and CONTROL.
        std::array<std::size_t, 4> documents;
    } jobs[] = {
        {u"('podzakaz', 'no', 12, 1)", {0, 1, 0, 1}},
        {u"('predcheck', 'no', 12, null)", {2, 0, 0, 0}},
        {u"('zakaz_close', 'no', 12, null)", {1, 0, 0, 1}},
    };
    const std::function<void(TEscPosEmulator&)> faults[] = {
        [](TEscPosEmulator& e) { e.SetState(TEscPosState::PaperEnd); },
        [](TEscPosEmulator& e) { e.SetState(TEscPosState::CoverOpen); },
        [](TEscPosEmulator& e) { e.SetState(TEscPosState::Offline); },
        [](TEscPosEmulator& e) { e.SetFault(test_support::TEscPosFault::RefuseConnections); },
    };
    int round = 0;
    for (const auto& job : jobs) {
        for (std::size_t down = 0; down < 4; ++down, ++round) {
            const std::string what = U8(job.job) + " with printer " + std::to_string(down) +
                                     " down, fault " + std::to_string(round % 4);
            const bool involved = job.documents[down] > 0;
            const std::vector<std::size_t> before = Received();
            faults[round % 4](*emulators[down]);
            Queue(std::u16string(job.job) + u", " + job.job);
            Check();
            Check();
            EXPECT_EQ(errors, std::vector<std::string>{}) << what;
            EXPECT_EQ(Value(u"select count(*) from print where status='no'"),
                      involved ? u"2" : u"0")
                << what;
            delivery->Poll();
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t expected = before[i] + (i == down ? 0 : 2 * job.documents[i]);
                EXPECT_TRUE(emulators[i]->WaitForDocuments(expected, std::chrono::seconds(10)));
                EXPECT_EQ(emulators[i]->Documents().size(), expected) << what << ", printer " << i;
            }

            emulators[down]->SetState(TEscPosState::Online);
            emulators[down]->SetFault(test_support::TEscPosFault::None);
            delivery->Poll();
            Check();
            Check();
            EXPECT_EQ(errors, std::vector<std::string>{}) << what;
            EXPECT_EQ(Value(u"select count(*) from print where status='no'"), u"0") << what;
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t expected = before[i] + 2 * job.documents[i];
                EXPECT_TRUE(emulators[i]->WaitForDocuments(expected, std::chrono::seconds(10)));
                EXPECT_EQ(emulators[i]->Documents().size(), expected) << what << ", printer " << i;
            }
        }
    }
    for (const TWitness* witness : witnesses) {
        for (const app::TPrintDocument& document : witness->Sent) {
            EXPECT_NE(document.Ops.front().Text, "ПОВТОР") << "nothing came out in part";
        }
    }
}

// The kitchen printer's connection breaks in the middle of the ticket: part of it may be on
// paper, so once the printer answers again the ticket comes out again, marked as a repeat above
// everything it shows.
TEST_F(ReceiptPrintersTest, ATicketCutOffInTheMiddleComesOutAgainMarkedAsARepeat) {
    emulators[1]->SetFault(test_support::TEscPosFault::CloseMidDocument);
    Queue(u"('podzakaz', 'no', 12, 1)");
    Check();
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Value(u"select status from print where id=1"), u"no");
    ASSERT_EQ(witnesses[1]->Sent.size(), 1u);
    const app::TPrintDocument ticket = witnesses[1]->Sent[0];

    emulators[1]->SetFault(test_support::TEscPosFault::None);
    delivery->Poll();
    Check();
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Value(u"select status from print where id=1"), u"yes");
    ASSERT_EQ(witnesses[1]->Sent.size(), 2u);
    EXPECT_EQ(witnesses[1]->Sent[1].Ops, app::WithMark(ticket, "ПОВТОР").Ops);
    ASSERT_TRUE(emulators[1]->WaitForDocuments(2, std::chrono::seconds(10)));
    EXPECT_TRUE(emulators[1]->Documents().back().Image ==
                app::RasterImage(app::WithMark(ticket, "ПОВТОР"), 576));
    EXPECT_EQ(witnesses[3]->Sent.size(), 1u) << "the control ticket came out once";
}

// The bar printer, out of paper, names the kassa printer as its backup after 60 s: until then
// the bar's ticket waits; then it comes out on the kassa printer saying it is for the bar, and
// the job is marked; once the bar has paper again, its next ticket is its own.
TEST_F(ReceiptPrintersTest, TheBackupTakesTheTicketsOfAPrinterDownForLong) {
    StartWith({{2, app::TBackupPrinter{0, std::chrono::seconds(60)}}});
    emulators[2]->SetState(TEscPosState::PaperEnd);
    Queue(u"('podzakaz', 'no', 12, 2)");
    Check();
    EXPECT_EQ(Value(u"select status from print where id=1"), u"no");
    watchNow += std::chrono::seconds(59);
    delivery->Poll();
    Check();
    EXPECT_EQ(Value(u"select status from print where id=1"), u"no");
    watchNow += std::chrono::seconds(1);
    delivery->Poll();
    Check();
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Value(u"select status from print where id=1"), u"yes");
    ASSERT_EQ(witnesses[0]->Sent.size(), 1u);
    EXPECT_EQ(witnesses[0]->Sent[0].Ops.front().Text, "ДЛЯ BAR");
    EXPECT_TRUE(emulators[2]->Documents().empty());

    emulators[2]->SetState(TEscPosState::Online);
    delivery->Poll();
    Queue(u"('podzakaz', 'no', 12, 2)");
    Check();
    EXPECT_EQ(Value(u"select status from print where id=2"), u"yes");
    EXPECT_EQ(witnesses[0]->Sent.size(), 1u);
    ASSERT_TRUE(emulators[2]->WaitForDocuments(1, std::chrono::seconds(10)));
    EXPECT_EQ(witnesses[2]->Sent.back().Ops.front().Text, "Кафе «Самал»");
}

// The kitchen printer runs out of paper during a job: the control ticket comes out, the kitchen's
// waits. Staff give the kitchen printer a backup and the control printer a full cut, which edits
// both URIs, and the service starts again: the control ticket is not printed again, and the
// kitchen's ticket comes out once, on the backup, saying whom it is for.
TEST_F(ReceiptPrintersTest, APrinterURIEditedWhileAJobWaitsForItKeepsWhatWasPrinted) {
    emulators[1]->SetState(TEscPosState::PaperEnd);
    Queue(u"('podzakaz', 'no', 12, 1)");
    Check();
    EXPECT_EQ(Value(u"select status from print where id=1"), u"no");
    ASSERT_TRUE(emulators[3]->WaitForDocuments(1, std::chrono::seconds(10)));

    StartWith({{1, app::TBackupPrinter{0, std::chrono::seconds(60)}}},
              {QString(), QStringLiteral("backup=0&backup-after=60"), QString(),
               QStringLiteral("cut=full")});
    Check();
    watchNow += std::chrono::seconds(60);
    delivery->Poll();
    Check();
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Value(u"select status from print where id=1"), u"yes");
    ASSERT_EQ(witnesses[0]->Sent.size(), 1u);
    EXPECT_EQ(witnesses[0]->Sent[0].Ops.front().Text, "ДЛЯ KITCHEN");
    EXPECT_TRUE(witnesses[3]->Sent.empty()) << "the control ticket is not sent again";
    EXPECT_EQ(Received(), (std::vector<std::size_t>{1, 0, 0, 1}));
}

// The queue's table is emptied while a job waits for the kitchen printer, and the ordering side
// adds jobs from id 1 again: the job that has id 1 now is another one, and every document of it
// comes out, though the earlier job 1 had its control ticket out.
TEST_F(ReceiptPrintersTest, AJobIdUsedAgainAfterTheQueueWasEmptiedIsPrintedWhole) {
    emulators[1]->SetState(TEscPosState::PaperEnd);
    Queue(u"('podzakaz', 'no', 12, 1)");
    Check();
    ASSERT_TRUE(emulators[3]->WaitForDocuments(1, std::chrono::seconds(10)));
    Execute(u"truncate table print");
    emulators[1]->SetState(TEscPosState::Online);
    delivery->Poll();
    Queue(u"('podzakaz', 'no', 12, 2)");
    Check();
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Value(u"select concat(id, ' ', status) from print"), u"1 yes");
    ASSERT_TRUE(emulators[3]->WaitForDocuments(2, std::chrono::seconds(10)));
    ASSERT_TRUE(emulators[2]->WaitForDocuments(1, std::chrono::seconds(10)));
    EXPECT_EQ(Received(), (std::vector<std::size_t>{0, 0, 1, 2}));
}

// What followed each document the emulator received, besides the printer's answers and its
// status blocks turned off: the drawer pulse, the buzzer. A test print on each printer comes last,
// so that everything that followed the documents before it has been taken.
std::vector<std::vector<std::string>> Signals(TEscPosEmulator& emulator, std::size_t documents) {
    EXPECT_TRUE(emulator.WaitForDocuments(documents, std::chrono::seconds(10)));
    std::vector<std::vector<std::string>> sent;
    for (const test_support::TEscPosReceived& document : emulator.Documents()) {
        std::vector<std::string> after = document.After;
        std::erase_if(after, [](const std::string& line) {
            return line.starts_with("status ") || line.starts_with("completion ") ||
                   line.starts_with("asb ");
        });
        sent.push_back(after);
    }
    return sent;
}

// The drawer opens after the guest's closing receipt on the printer that has one, also when a
// click in the middle of handing it over tried to print something else; the kitchen's and the
// bar's buzzers ring after their tickets; nothing follows bills, control copies, control tickets
// or test prints. With drawer-pay the drawer opens for an order paid with one of the types named.
TEST_F(ReceiptPrintersTest, TheDrawerOpensAfterTheGuestsReceiptAndTheBuzzersRingAfterTickets) {
    StartWith({}, {"drawer=2", "beep=esc-b", "beep=epson", ""});
    const std::string drawer = "drawer pin 2, 50 ms on, 500 ms off";
    std::vector<std::string> nested;
    printer->ProcessEvents = [&] {
        window->Guarded([&] { window->Button4Click(); });
        nested = errors;
        errors.clear();
        printer->ProcessEvents = nullptr;
    };
    Queue(u"('zakaz_close', 'no', 12, null)");
    Check();
    EXPECT_EQ(nested, std::vector<std::string>{"Printing in progress"});
    Queue(u"('podzakaz', 'no', 12, 1), ('podzakaz', 'no', 12, 2), ('predcheck', 'no', 12, null)");
    for (int check = 0; check < 3; ++check) {
        Check();
    }
    for (int i = 0; i < 4; ++i) {
        window->ComboBox1->setEditText(QString::number(i));
        window->Guarded([&] { window->Button5Click(); });
    }
    ASSERT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Value(u"select count(*) from print where status='no'"), u"0");
    using TSignals = std::vector<std::vector<std::string>>;
    // KASSA: the closing receipt, the bill's two copies, the test print.
    EXPECT_EQ(Signals(*emulators[0], 4), (TSignals{{drawer}, {}, {}, {}}));
    EXPECT_EQ(Signals(*emulators[1], 2), (TSignals{{"beep ESC B 3 times, t 3"}, {}}));
    EXPECT_EQ(Signals(*emulators[2], 2), (TSignals{{"beep ESC ( A pattern 1, 3 times"}, {}}));
    // CONTROL: the receipt's control copy, the two control tickets, the test print.
    EXPECT_EQ(Signals(*emulators[3], 4), (TSignals{{}, {}, {}, {}}));

    // The order was paid in cash (type 1) with change in cash.
    for (const auto& [pay, opens] : {std::pair{"2", false}, {"2,1", true}}) {
        const std::size_t before = emulators[0]->Documents().size();
        StartWith({}, {QStringLiteral("drawer=5&drawer-pay=") + pay});
        Queue(u"('zakaz_close', 'no', 12, null)");
        Check();
        window->ComboBox1->setEditText(QStringLiteral("0"));
        window->Guarded([&] { window->Button5Click(); });
        ASSERT_EQ(errors, std::vector<std::string>{});
        const TSignals expected =
            opens ? TSignals{{"drawer pin 5, 50 ms on, 500 ms off"}, {}} : TSignals{{}, {}};
        const TSignals sent = Signals(*emulators[0], before + 2);
        EXPECT_EQ(TSignals(sent.begin() + std::ptrdiff_t(before), sent.end()), expected)
            << "drawer-pay=" << pay;
    }
}

// A copy of the guest's closing receipt asked for on the panel comes out of the cash desk's
// printer as the image of the receipt under "КОПИЯ", and the drawer stays shut.
TEST_F(ReceiptPrintersTest, ACopyOfTheReceiptFromThePanelIsMarkedAndOpensNoDrawer) {
    StartWith({}, {"drawer=2"});
    Queue(u"('zakaz_close', 'no', 12, null)");
    Check();
    ASSERT_EQ(witnesses[0]->Sent.size(), 1u);
    const app::TPrintDocument receipt = witnesses[0]->Sent[0];
    app::TDocumentHistory history(stateDir.filePath(QStringLiteral("copies.history")), nullptr);
    app::THistoryEntry printed;
    printed.Time = QDateTime::currentDateTime();
    printed.PrinterName = printer->Printers()[0];
    printed.Document = receipt;
    history.Add(printed);
    app::THistoryWindow copies(
        history, *printer, [this](const std::exception& error) { errors.push_back(error.what()); });
    copies.Open();
    copies.PrintCopy->click();
    EXPECT_EQ(copies.Status->text(), "Копия напечатана на 0 " + printer->Printers()[0]);
    ASSERT_EQ(errors, std::vector<std::string>{});

    using TSignals = std::vector<std::vector<std::string>>;
    EXPECT_EQ(Signals(*emulators[0], 2), (TSignals{{"drawer pin 2, 50 ms on, 500 ms off"}, {}}));
    EXPECT_TRUE(emulators[0]->Documents()[1].Image ==
                app::RasterImage(app::WithMark(receipt, QStringLiteral("КОПИЯ")), 576));
    EXPECT_EQ(Value(u"select group_concat(concat(id, status)) from print"), u"1yes");
}

// A printer switched off holds the job for its connect limit once: the bill queued behind the
// kitchen's job prints at the next check, and the panel's list says why the kitchen printer
// does not print and how much waits for it.
TEST_F(ReceiptPrintersTest, APrinterThatIsOffHoldsNoOtherPrintersJob) {
    emulators[1]->SetFault(test_support::TEscPosFault::Unreachable);
    Queue(u"('podzakaz', 'no', 12, 1), ('predcheck', 'no', 12, null)");
    Check();
    Check();
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Value(u"select group_concat(status order by id) from print"), u"no,yes");
    EXPECT_TRUE(emulators[0]->WaitForDocuments(2, std::chrono::seconds(10)));
    EXPECT_TRUE(emulators[3]->WaitForDocuments(1, std::chrono::seconds(10)));
    window->Button8Click();
    EXPECT_EQ(window->ListBox1->item(1)->text(),
              QStringLiteral("1 escpos://127.0.0.1:%1 (KITCHEN: unreachable, 1 document waiting)")
                  .arg(emulators[1]->Port()));
}

// The tickets of job ids, in order, that reached the printer: "2", "2 ПОВТОР", "2 ДЛЯ KITCHEN".
std::vector<std::string> Tickets(const TWitness& witness,
                                 const std::map<std::string, std::string>& byDish) {
    std::vector<std::string> tickets;
    for (const app::TPrintDocument& document : witness.Sent) {
        std::string marks;
        std::string job = "?";
        for (const app::TPrintOp& op : document.Ops) {
            const std::string text = op.Text.toStdString();
            if (text == "ПОВТОР" || text.starts_with("ДЛЯ ")) {
                marks += " " + text;
            }
            for (const auto& [dish, id] : byDish) {
                if (text.starts_with(dish)) {
                    job = id;
                }
            }
        }
        tickets.push_back(job + marks);
    }
    return tickets;
}

// The kitchen printer swapped for a spare of another model at the same address: it prints and
// answers its state, but reports no finished document. Its ticket comes out twice at most, the
// second marked; the printer then confirms by its state and its other tickets print, each once;
// the bar, its backup after 20 s, is not needed.
TEST_F(ReceiptPrintersTest, TheSwappedKitchenPrintersTicketComesOutAtMostTwiceAndTheRestGoOn) {
    limits.Completion = std::chrono::milliseconds(300);
    limits.DotsPerSecond = 1000000000;
    StartWith({{1, app::TBackupPrinter{2, std::chrono::seconds(20)}}});
    Execute(u"insert into menu (id, name) values (4, 'Манты'), (5, 'Лагман')");
    Execute(
        u"insert into podzakaz (zakaz, podzakaz, menu, kolvo, price, printer) values "
        u"(12, 3, 4, 1, 2000, 2), (12, 4, 5, 1, 2200, 2)");
    Queue(u"('podzakaz', 'no', 12, 1)");
    Check();
    ASSERT_EQ(Value(u"select status from print where id=1"), u"yes");
    emulators[1]->SetCompletionReply(test_support::TEscPosCompletionReply::Ignore);
    Queue(u"('podzakaz', 'no', 12, 3), ('podzakaz', 'no', 12, 4)");
    for (int second = 0; second < 50; second += 2) {
        watchNow += std::chrono::seconds(2);
        delivery->Poll();
        Check();
    }
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Value(u"select group_concat(status order by id) from print"), u"yes,yes,yes");
    const std::map<std::string, std::string> byDish{{"Борщ", "1"}, {"Манты", "2"}, {"Лагман", "3"}};
    EXPECT_EQ(Tickets(*witnesses[1], byDish),
              (std::vector<std::string>{"1", "2", "2 ПОВТОР", "3"}));
    EXPECT_TRUE(witnesses[2]->Sent.empty());
}

// A kitchen printer whose roll ends in the middle of every ticket, and that answers again each
// time the paper is changed: no ticket is taken for printed while the paper ran out. The first
// comes out on the kitchen printer twice, the second marked, and then on the bar, its backup;
// the second, queued once the kitchen printer has been down for the backup's 10 s, flapping
// all the while, gets one try there and then goes to the bar. Both jobs are marked.
TEST_F(ReceiptPrintersTest, AFlappingKitchenPrinterHandsItsTicketsToTheBackupAfterItsDelay) {
    limits.Completion = std::chrono::milliseconds(300);
    StartWith({{1, app::TBackupPrinter{2, std::chrono::seconds(10)}}});
    Execute(u"insert into menu (id, name) values (4, 'Манты'), (5, 'Лагман')");
    Execute(
        u"insert into podzakaz (zakaz, podzakaz, menu, kolvo, price, printer) values "
        u"(12, 3, 4, 1, 2000, 2), (12, 4, 5, 1, 2200, 2)");
    emulators[1]->SetPrintingTime(std::chrono::milliseconds(1200), true);
    Queue(u"('podzakaz', 'no', 12, 3)");
    for (int second = 0; second < 32; second += 4) {
        if (second == 12) {
            Queue(u"('podzakaz', 'no', 12, 4)");
        }
        // The paper changed, to run out again on the next ticket.
        emulators[1]->SetState(TEscPosState::Online);
        watchNow += std::chrono::seconds(4);
        delivery->Poll();
        Check();
    }
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Value(u"select group_concat(status order by id) from print"), u"yes,yes");
    const std::map<std::string, std::string> byDish{{"Манты", "1"}, {"Лагман", "2"}};
    EXPECT_EQ(Tickets(*witnesses[1], byDish), (std::vector<std::string>{"1", "1 ПОВТОР", "2"}));
    EXPECT_EQ(Tickets(*witnesses[2], byDish),
              (std::vector<std::string>{"1 ПОВТОР ДЛЯ KITCHEN", "2 ПОВТОР ДЛЯ KITCHEN"}));
}

}  // namespace
}  // namespace service_test
