/*
 * Checks the description each routine attaches to its documents. TDescribed wraps the virtual
 * printers, passes each print on and records the printer index and description in print order. The
 * test runs three queue checks and a test print, then compares that record entry by entry with the
 * expected kind, job id, order and payment types. The suite runs once for each reading.
 */
#include <gtest/gtest.h>

#include "app/printing/forwarding_printers.h"
#include "app/printing/virtual_printers.h"
#include "tests/app/window/service_fixture.h"

// What each document the routines print says it is: the printers (the drawer, the buzzer) and
// the document history go by it.

namespace service_test {
namespace {

using app::TDocumentDescription;
using K = app::TDocumentKind;

// Keeps the description of every document another backend printed, with the printer's index.
class TDescribed final : public app::TForwardingPrinters {
public:
    using TForwardingPrinters::TForwardingPrinters;

    // The wrapped backend prints first, so a print that throws leaves no entry in Printed.
    void Print(int index, const app::TPrintDocument& document) override {
        TForwardingPrinters::Print(index, document);
        Printed.emplace_back(index, document.Description);
    }

    std::vector<std::pair<int, TDocumentDescription>> Printed;
};

class DescriptionsTest : public BothReadingsTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        InsertSettings();
        InsertSmallOrder();
        auto described = std::make_unique<TDescribed>(
            std::make_unique<app::TVirtualPrinters>(printersDir.path()));
        // Taken before the move empties described; it points into the backend the service owns
        // from here on.
        printed = &described->Printed;
        UsePrinters(std::move(described));
    }

    std::vector<std::pair<int, TDocumentDescription>>* printed = nullptr;
};

// Takes the description by value, so the brace-built expectations below can gain payment types
// inline.
TDocumentDescription Paid(TDocumentDescription description, std::vector<int> types) {
    description.PaymentTypes = std::move(types);
    return description;
}

// The order's payments as the receipt lists them: in id order, the change among them, the one of
// 0 left out as on paper.
TEST_P(DescriptionsTest, EachDocumentSaysWhatItIsWhoseItIsAndHowTheOrderWasPaid) {
    Execute(u"insert into type_pay (id, name) values (2, 'Карта')");
    Execute(u"insert into pay (zakaz, type_pay, cash_pay) values (12, 2, 0), (12, 2, 1000)");
    Execute(
        u"insert into print (id, type, status, zakaz, podzakaz) values (5, 'podzakaz', 'no', 12, "
        u"1), (6, 'predcheck', 'no', 12, null), (7, 'zakaz_close', 'no', 12, null)");
    app::TForm1& window = Start();
    window.Pause = [](int) {};
    window.settings();
    // Three checks for the jobs 5, 6 and 7; each prints its documents in the order expected below.
    for (int check = 0; check < 3; ++check) {
        window.Guarded([&] { window.check_print(); });
    }
    // Adds the final TestPrint on printer 0.
    window.Guarded([&] { window.Button1Click(); });
    ASSERT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(Value(u"select count(*) from print where status='no'"), u"0");

    // Job 5's ticket goes to printer 1 with its control on 3, job 6's bill and copy go to 0, and
    // job 7's closing receipt goes to 0 with its control on 3.
    const std::vector<std::pair<int, TDocumentDescription>> expected = {
        {1, {K::Ticket, "5", "12"}},
        {3, {K::ControlTicket, "5", "12"}},
        {0, {K::Bill, "6", "12"}},
        {0, {K::BillCopy, "6", "12"}},
        {0, Paid({K::ClosingReceipt, "7", "12"}, {1, 1, 2})},
        {3, Paid({K::ClosingReceiptControl, "7", "12"}, {1, 1, 2})},
        {0, {K::TestPrint}},
    };
    // Asserted first, so at(i) below stays in range.
    ASSERT_EQ(printed->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(printed->at(i).first, expected[i].first) << i;
        const TDocumentDescription& got = printed->at(i).second;
        EXPECT_EQ(got, expected[i].second)
            << i << ": kind " << int(got.Kind) << ", job " << got.Job.toStdString() << ", order "
            << got.Order.toStdString() << ", " << got.PaymentTypes.size() << " payment types";
    }
}

INSTANTIATE_TEST_SUITE_P(Readings, DescriptionsTest, ::testing::Bool(), ReadingName);

}  // namespace
}  // namespace service_test
