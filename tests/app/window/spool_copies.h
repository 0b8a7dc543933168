#pragma once

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "tests/app/window/program_copy.h"
#include "tests/app/window/service_fixture.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/escpos_emulator.h"

namespace service_test {

// Stops the process (SIGSTOP) and waits, bounded, until every thread of it has stopped: a
// thread that was running goes on until the stop reaches it. Whether they all stopped.
inline bool StopProcess(pid_t pid) {
    ::kill(pid, SIGSTOP);
    return test_support::Within(
        10000,
        [&] {
            const QDir threads(QStringLiteral("/proc/%1/task").arg(pid));
            for (const QString& thread : threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile stat(threads.filePath(thread + QStringLiteral("/stat")));
                if (!stat.open(QIODevice::ReadOnly)) {
                    continue;
                }
                // "PID (NAME) STATE ...": the name may hold blanks and parentheses.
                const QByteArray line = stat.readAll();
                const qsizetype state = line.lastIndexOf(')') + 2;
                if (state >= line.size() || (line[state] != 'T' && line[state] != 't')) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::milliseconds(1));
}

// How far a mark moves a document down ("ПОВТОР" above everything it shows).
constexpr int MarkRows = 40;

// Whether the repeat is the first document with the mark above it: as tall as it and the mark,
// and below the mark's rows the same dots.
inline bool IsMarkedCopyOf(const QImage& repeat, const QImage& first) {
    if (repeat.height() != first.height() + MarkRows || repeat.width() != first.width()) {
        return false;
    }
    const int shared = first.height() - MarkRows;
    return repeat.copy(0, 2 * MarkRows, first.width(), shared) ==
           first.copy(0, MarkRows, first.width(), shared);
}

// Copies of the service's own program printing on the same printers, as on the PCs of one
// restaurant: kassa, kitchen and bar are directories of virtual documents, the control printer
// an emulated receipt printer. Fixture chooses the database (one server or a cluster).
template <typename Fixture>
class SpoolCopiesTest : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) {
            return;
        }
        this->InsertQuickRestaurant();
        control = test_support::TEscPosEmulator::OnTcp();
    }

    // The printers by index, the one given the emulator, the others directories.
    QStringList Printers(int emulated = 3) const {
        QStringList printers;
        int index = 0;
        for (const char* name : {"0-kassa", "1-kitchen", "2-bar", "3-control"}) {
            printers << QStringLiteral("--printer")
                     << (index++ == emulated
                             ? QStringLiteral("escpos://127.0.0.1:%1").arg(control->Port())
                             : QStringLiteral("virtual:") +
                                   this->printersDir.filePath(QString::fromLatin1(name)));
        }
        return printers;
    }
    std::unique_ptr<TProgramCopy> Copy(const QStringList& database, int emulated = 3) const {
        return std::make_unique<TProgramCopy>(database, Printers(emulated));
    }
    void AddKitchenJobs(int count) {
        for (int job = 0; job < count; ++job) {
            this->Execute(
                u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', "
                u"12, 1)");
        }
    }
    static std::string Logs(TProgramCopy& first, TProgramCopy& second) {
        return "first:\n" + first.Log().toStdString() + "second:\n" + second.Log().toStdString();
    }

    // Two copies, the first to hold the queue called the first; two jobs of the same batch, each a
    // kitchen ticket alone, the kitchen's printer emulated. The first copy is stopped (as a hung
    // VM, a swapped-out process or a debugger stops it) the moment the printer takes its connection
    // for the first ticket, and let go again once the second copy has held the queue for a while.
    // The stopped copy puts nothing more on paper: the first ticket comes out once, from the second
    // copy, marked as a repeat (its try had begun), and the second ticket once.
    void StoppedAtThePrintersAcceptAndResumedPastItsLease(const QStringList& firstServers,
                                                          const QStringList& secondServers) {
        this->Execute(u"update settings set value='0' where name='control_printer'");
        auto first = Copy(firstServers, 1);
        auto second = Copy(secondServers, 1);
        const QString printing = QString::fromStdString(this->Printing());
        ASSERT_TRUE(test_support::Within(60000, [&] {
            return first->Log().contains(printing) || second->Log().contains(printing);
        })) << Logs(*first, *second);
        if (!first->Log().contains(printing)) {
            std::swap(first, second);
        }
        const auto firstPid = pid_t(first->Process().processId());
        // Both copies look at the idle printer on connections of their own; the first ticket is
        // on its way once its row says "sending", which the sender writes before it connects
        // (and it looks at no printer meanwhile). The database is the test's one connection:
        // the printer's thread uses it only while the test waits. Shared with the printer's
        // thread, which may outlive this function.
        struct TStop {
            std::mutex Database;
            bool Tried = false;
            std::atomic<bool> Stopped = false;
        };
        const auto stop = std::make_shared<TStop>();
        const auto sending = [this] {
            return this->Value(u"select count(*) from vx26_delivery where state = 'sending'") !=
                   u"0";
        };
        control->OnConnection([stop, firstPid, sending](int) {
            const std::lock_guard use(stop->Database);
            // A cluster's node applies another node's rows a moment later; a look waits that
            // long, well within the time the copy gives the printer to answer.
            if (!stop->Tried && test_support::Within(250, sending, std::chrono::milliseconds(10))) {
                // Before the printer reads or answers anything of the connection.
                stop->Tried = true;
                stop->Stopped = StopProcess(firstPid);
            }
        });
        {
            const std::lock_guard use(stop->Database);
            AddKitchenJobs(2);
        }
        ASSERT_TRUE(test_support::Within(60000, [&] { return stop->Stopped.load(); }))
            << Logs(*first, *second);
        ASSERT_TRUE(second->Logs(printing, 60000)) << Logs(*first, *second);
        // Past the lease and the margin the stopped copy's fence allows, by its own clock.
        QThread::msleep(15000);
        ::kill(firstPid, SIGCONT);
        ASSERT_TRUE(this->AllPrinted(90000)) << Logs(*first, *second);
        ASSERT_TRUE(control->WaitForDocuments(2, std::chrono::seconds(10)));
        // Whatever the stopped copy might still send would be here by now.
        QThread::msleep(2000);
        const std::vector<test_support::TEscPosReceived> tickets = control->Documents();
        ASSERT_EQ(tickets.size(), 2u) << Logs(*first, *second);
        EXPECT_TRUE(IsMarkedCopyOf(tickets[0].Image, tickets[1].Image))
            << "the first ticket marked, the same dots below the mark";
        EXPECT_TRUE(first->Logs(QStringLiteral("is not sent on"), 10000)) << Logs(*first, *second);
    }

    std::unique_ptr<test_support::TEscPosEmulator> control;
};

}  // namespace service_test
