#include <gtest/gtest.h>

#include <chrono>

#include "app/printing/escpos_printer.h"
#include "app/printing/escpos_raster.h"
#include "app/printing/uri_printers.h"
#include "tests/app/service/service_fixture.h"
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
        std::vector<std::unique_ptr<app::TPrinterDevice>> devices;
        for (int i = 0; i < 4; ++i) {
            emulators.push_back(TEscPosEmulator::OnTcp());
            const QString uri = QStringLiteral("escpos://127.0.0.1:%1").arg(emulators[i]->Port());
            auto witness = std::make_unique<TWitness>(
                std::make_unique<app::TEscPosPrinter>(app::ParsePrinterUri(uri), limits));
            witnesses.push_back(witness.get());
            devices.push_back(std::move(witness));
        }
        printer = std::make_unique<app::TPrinter>(
            std::make_unique<app::TUriPrinters>(std::move(devices)));
        InsertSettings();
        InsertSmallOrder();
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

    // A connect limit shorter than the printers' own, for the printer that is switched off.
    const app::TEscPosLimits limits{std::chrono::milliseconds(500), std::chrono::seconds(1),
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

// A kitchen printer out of paper fails the ticket run before anything is sent to it: the job
// stays pending, the error names the printer and the cause, and once there is paper again the
// next try prints the run.
TEST_F(ReceiptPrintersTest, PaperEndLeavesTheJobPendingUntilThePrinterIsReady) {
    emulators[1]->SetState(TEscPosState::PaperEnd);
    Queue(u"('podzakaz', 'no', 12, 1)");
    Check();
    ASSERT_EQ(errors.size(), 1u);
    const std::string cause =
        "job 1 (podzakaz, order 12, printer KITCHEN, port 1): escpos://127.0.0.1:" +
        std::to_string(emulators[1]->Port()) + ": paper end";
    EXPECT_EQ(errors[0], cause);
    EXPECT_EQ(Value(u"select status from print where id=1"), u"no");
    EXPECT_TRUE(emulators[1]->Documents().empty());
    EXPECT_EQ(window->tmr, 2);

    emulators[1]->SetState(TEscPosState::Online);
    now += std::chrono::minutes(1);
    Check();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(Value(u"select status from print where id=1"), u"yes");
    EXPECT_TRUE(emulators[1]->WaitForDocuments(1, std::chrono::seconds(10)));
    EXPECT_TRUE(emulators[3]->WaitForDocuments(1, std::chrono::seconds(10)));
}

// A kitchen printer that is switched off holds its job for its connect limit only: the bill
// queued behind it prints at the next check.
TEST_F(ReceiptPrintersTest, APrinterThatIsOffHoldsNoOtherPrintersJob) {
    emulators[1]->SetFault(test_support::TEscPosFault::Unreachable);
    Queue(u"('podzakaz', 'no', 12, 1), ('predcheck', 'no', 12, null)");
    Check();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("cannot connect: no answer within 500 ms"), std::string::npos)
        << errors[0];
    Check();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(Value(u"select group_concat(status order by id) from print"), u"no,yes");
    EXPECT_TRUE(emulators[0]->WaitForDocuments(2, std::chrono::seconds(10)));
    window->Button8Click();
    EXPECT_TRUE(window->ListBox1->item(1)->text().endsWith(QStringLiteral("(unreachable)")))
        << window->ListBox1->item(1)->text().toStdString();
}

}  // namespace
}  // namespace service_test
