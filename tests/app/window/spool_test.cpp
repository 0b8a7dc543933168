#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>

#include "tests/app/window/spool_copies.h"

// The spool of the service's own program against the real server: each printer at its own pace,
// a printer down holding only its own documents, the spool sent on by another copy or after a
// restart as it was drawn, and a copy stopped or killed in the middle of it.

namespace service_test {
namespace {

using namespace std::chrono_literals;

class SpoolTest : public SpoolCopiesTest<ServiceTest> {
protected:
    // Every printer a directory of virtual documents.
    QStringList VirtualPrinters() const {
        QStringList printers;
        for (const char* name : {"0-kassa", "1-kitchen", "2-bar", "3-control"}) {
            printers << QStringLiteral("--printer")
                     << QStringLiteral("virtual:") +
                            printersDir.filePath(QString::fromLatin1(name));
        }
        return printers;
    }
    // The kitchen's printer goes (its directory is deleted) or comes back.
    void Kitchen(bool there) {
        QDir printers(printersDir.path());
        ASSERT_TRUE(
            there ? printers.mkdir(QStringLiteral("1-kitchen"))
                  : QDir(printersDir.filePath(QStringLiteral("1-kitchen"))).removeRecursively());
    }
    std::size_t Printed(const char* printer) const {
        return Documents(QString::fromLatin1(printer)).size();
    }
};

// The kitchen's printer is away while four batches and a bill are asked for: everything for the
// other printers comes out at once, the kitchen's three tickets wait in the spool alone, and once
// the printer is back they come out in the order of their jobs and every job is marked.
TEST_F(SpoolTest, APrinterDownHoldsOnlyItsOwnDocumentsAndTheyComeOutInOrder) {
    for (const char16_t* batch : {u"3", u"4"}) {
        Execute(
            u"insert into podzakaz (zakaz, podzakaz, menu, kolvo, price, printer) values (12, " +
            std::u16string(batch) + u", 2, 1, 2600, 2)");
    }
    Kitchen(false);
    TProgramCopy copy(DatabaseArguments(), VirtualPrinters());
    for (const char16_t* job :
         {u"('podzakaz', 'no', 12, 1)", u"('podzakaz', 'no', 12, 2)", u"('podzakaz', 'no', 12, 3)",
          u"('predcheck', 'no', 12, null)", u"('podzakaz', 'no', 12, 4)"}) {
        Execute(u"insert into print (type, status, zakaz, podzakaz) values " + std::u16string(job));
    }
    ASSERT_TRUE(test_support::Within(60000, [&] {
        return Printed("0-kassa") == 2 && Printed("2-bar") == 1 && Printed("3-control") == 4 &&
               Value(u"select count(*) from print where status='no'") == u"3";
    })) << copy.Log().toStdString();

    Kitchen(true);
    ASSERT_TRUE(AllPrinted(30000)) << copy.Log().toStdString();
    const std::vector<std::string> tickets = Texts("1-kitchen");
    ASSERT_EQ(tickets.size(), 3u);
    for (std::size_t i = 0; i < tickets.size(); ++i) {
        const std::string batch = "Подзаказ №: " + std::string(i == 0 ? "1" : i == 1 ? "3" : "4");
        EXPECT_NE(tickets[i].find(batch), std::string::npos) << i << ":\n" << tickets[i];
        EXPECT_EQ(tickets[i].find("ПОВТОР"), std::string::npos);
    }
    EXPECT_EQ(Printed("0-kassa"), 2u);
    EXPECT_EQ(Printed("3-control"), 4u);
}

// The only copy ends while the kitchen's ticket waits in the spool, and a dish is renamed before
// it starts again: the ticket comes out as it was drawn, with the old name, and is not drawn again.
TEST_F(SpoolTest, TheSpoolIsSentOnAfterARestartAsItWasDrawn) {
    Kitchen(false);
    auto copy = std::make_unique<TProgramCopy>(DatabaseArguments(), VirtualPrinters());
    Execute(u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', 12, 1)");
    ASSERT_TRUE(test_support::Within(60000, [&] {
        return Printed("3-control") == 1 &&
               Value(u"select count(*) from vx26_spool where printer = 'KITCHEN'") == u"1";
    })) << copy->Log().toStdString();
    copy->Process().terminate();
    ASSERT_TRUE(copy->Process().waitForFinished(30000));
    Execute(u"update menu set name = 'Лагман' where id = 2");
    Kitchen(true);

    copy = std::make_unique<TProgramCopy>(DatabaseArguments(), VirtualPrinters());
    ASSERT_TRUE(AllPrinted(60000)) << copy->Log().toStdString();
    const std::vector<std::string> tickets = Texts("1-kitchen");
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_NE(tickets[0].find("Плов"), std::string::npos) << tickets[0];
    EXPECT_EQ(tickets[0].find("Лагман"), std::string::npos) << tickets[0];
    EXPECT_EQ(Printed("3-control"), 1u);
    EXPECT_TRUE(copy->Logs(QStringLiteral("1 document of the spool waits to be sent"), 1000))
        << copy->Log().toStdString();
}

// Two copies; the one that prints is killed (kill -9) while the control printer, which takes
// seconds a ticket, prints its first ticket. The other copy sends the spool on: that ticket once
// more, marked as a repeat with the same dots below the mark, and every other document once.
TEST_F(SpoolTest, ACopyKilledMidSpoolLeavesOnlyTheDocumentOnItsWayToBeRepeated) {
    control->SetPrintingTime(3000ms);
    const auto first = Copy(DatabaseArguments());
    ASSERT_TRUE(first->Logs(QString::fromStdString(Printing()), 60000))
        << first->Log().toStdString();
    const auto second = Copy(DatabaseArguments());
    const auto firstPid = pid_t(first->Process().processId());
    std::atomic<bool> killed = false;
    control->OnDocument([&](std::size_t number, const test_support::TEscPosReceived&) {
        if (number == 1) {
            ::kill(firstPid, SIGKILL);
            killed = true;
        }
    });
    AddKitchenJobs(3);
    ASSERT_TRUE(test_support::Within(60000, [&] { return killed.load(); }))
        << Logs(*first, *second);
    ASSERT_TRUE(AllPrinted(90000)) << Logs(*first, *second);
    ASSERT_TRUE(control->WaitForDocuments(4, 10s)) << Logs(*first, *second);
    const std::vector<test_support::TEscPosReceived> tickets = control->Documents();
    ASSERT_EQ(tickets.size(), 4u);
    EXPECT_TRUE(IsMarkedCopyOf(tickets[1].Image, tickets[0].Image));
    EXPECT_TRUE(tickets[2].Image == tickets[0].Image);
    EXPECT_TRUE(tickets[3].Image == tickets[0].Image);
    EXPECT_EQ(Printed("1-kitchen"), 3u);
    for (const std::string& ticket : Texts("1-kitchen")) {
        EXPECT_EQ(ticket.find("ПОВТОР"), std::string::npos);
    }
}

TEST_F(SpoolTest, ACopyStoppedAtThePrintersAcceptPrintsNothingOnceItsLeaseIsGone) {
    StoppedAtThePrintersAcceptAndResumedPastItsLease(DatabaseArguments(), DatabaseArguments());
}

// A MariaDB of the test's own, restarted while the control printer prints the spool.
using SpoolRestartTest = OnOwnServer<SpoolTest>;

// The server restarts while the control printer, seconds a ticket, is on the first of four: the
// lease outlives it, the senders wait for the state and go on, and every document comes out
// once, none as a repeat.
TEST_F(SpoolRestartTest, AServerRestartMidSpoolPrintsEachDocumentOnce) {
    control->SetPrintingTime(2000ms);
    TProgramCopy copy(DatabaseArguments(), Printers());
    AddKitchenJobs(4);
    ASSERT_TRUE(control->WaitForDocuments(1, 60s)) << copy.Log().toStdString();
    ASSERT_TRUE(Sandbox(databaseDir.path(), QStringLiteral("restart")));
    Reconnect();
    ASSERT_TRUE(AllPrinted(90000)) << copy.Log().toStdString();
    ASSERT_TRUE(control->WaitForDocuments(4, 10s));
    QThread::msleep(2000);
    const std::vector<test_support::TEscPosReceived> tickets = control->Documents();
    ASSERT_EQ(tickets.size(), 4u) << copy.Log().toStdString();
    for (const test_support::TEscPosReceived& ticket : tickets) {
        EXPECT_TRUE(ticket.Image == tickets[0].Image);
    }
    EXPECT_EQ(Printed("1-kitchen"), 4u);
    for (const std::string& ticket : Texts("1-kitchen")) {
        EXPECT_EQ(ticket.find("ПОВТОР"), std::string::npos);
    }
}

}  // namespace
}  // namespace service_test
