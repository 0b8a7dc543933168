#include <gtest/gtest.h>

#include <QDir>
#include <chrono>
#include <map>

#include "app/printing/virtual_printers.h"
#include "platform/exceptions.h"
#include "tests/app/window/service_fixture.h"
#include "tests/support/raised_message.h"

namespace service_test {
namespace {

// A window whose receipt routines only say that they ran, and mark the job if asked to.
class TDispatchForm : public app::TForm1 {
public:
    using TForm1::TForm1;
    std::vector<std::string> routines;
    bool mark = false;
    // The jobs whose routine fails, with what it does before: a failure of its own, or
    // raising the error itself.
    std::map<std::string, std::function<void()>> failing;
    // The jobs whose routine draws a ticket on the printers row named, and leaves the job
    // pending.
    std::map<std::string, std::u16string> ticketOn;

    void podzakaz() override { Run("podzakaz"); }
    void predcheck() override { Run("predcheck"); }
    void zakaz_close() override { Run("zakaz_close"); }

private:
    void Run(const std::string& routine) {
        routines.push_back(routine + " " + U8(print_id));
        if (const auto failure = failing.find(U8(print_id)); failure != failing.end()) {
            failure->second();
            throw platform::EConvertError("cannot print");
        }
        if (const auto printer = ticketOn.find(U8(print_id)); printer != ticketOn.end()) {
            select_printer(u"select * from printers where name='" + printer->second + u"'");
            begin_receipt(u"Заказ",
                          {app::TDocumentKind::Ticket, QString::fromStdU16String(print_id)});
            put_text(0, u"Чай");
            end_receipt();
            return;
        }
        if (mark) {
            UniSQL1.SQL().Clear();
            UniSQL1.SQL().Add(u"UPDATE `print` SET status='yes' WHERE id='" + print_id + u"'");
            UniSQL1.Execute();
        }
    }
};

// The connection id of the window's session.
std::u16string SessionId(app::TForm1& window) {
    data_access::TUniQuery& query = window.Query(2);
    query.SQL().Clear();
    query.SQL().Add(u"select connection_id() as value");
    query.Open();
    return window.Memo(app::TMemo::SettingsValue);
}

std::string LabelText(const app::TForm1& window, int number) {
    return window.Label.at(std::size_t(number - 1))->text().toStdString();
}

using PollingTest = ServiceTest;

// The keep-alive and the settings come on the 4th tick, then every 10th: the panel counts down
// to them, and shows a setting changed in the database only once the next load has come.
TEST_F(PollingTest, Timer1CountsDownAndReloadsTheSettingsEveryTenSeconds) {
    InsertSettings();
    app::TForm1& window = Start();
    const struct {
        int tick;
        const char* countdown;
        // What the panel shows as the organization; nullptr while no settings have been loaded.
        const char* organization;
        // Executed after the tick's checks.
        const char16_t* then;
    } ticks[] = {
        {1, "Проверка данных через: 3 c.", nullptr, nullptr},
        {3, "Проверка данных через: 1 c.", nullptr, nullptr},
        {4, "Проверка данных через: 0 c.", "Кафе «Самал»", nullptr},
        {5, "Проверка данных через: 9 c.", "Кафе «Самал»",
         u"update settings set value='Новое имя' where name='oragnization'"},
        {13, "Проверка данных через: 1 c.", "Кафе «Самал»", nullptr},
        {14, "Проверка данных через: 0 c.", "Новое имя", nullptr},
        {15, "Проверка данных через: 9 c.", "Новое имя", nullptr},
    };
    int done = 0;
    for (const auto& t : ticks) {
        for (; done < t.tick; ++done) {
            window.Timer1Timer();
        }
        EXPECT_EQ(LabelText(window, 5), t.countdown) << "tick " << t.tick;
        if (t.organization) {
            EXPECT_EQ(LabelText(window, 1), t.organization) << "tick " << t.tick;
        } else {
            EXPECT_EQ(window.oragnization, u"") << "tick " << t.tick;
        }
        if (t.then) {
            Execute(t.then);
        }
    }
}

TEST_F(PollingTest, SettingsFillTheVariablesAndTheLabels) {
    InsertSettings();
    app::TForm1& window = Start();
    window.settings();
    EXPECT_EQ(window.oragnization, u"Кафе «Самал»");
    EXPECT_EQ(window.titles, u"пр. Абая 52");
    EXPECT_EQ(window.control_printer, u"1");
    EXPECT_EQ(window.printer_timer, u"3");
    EXPECT_EQ(window.name_check_left, u"40");
    EXPECT_EQ(window.title_check_left, u"60");
    EXPECT_EQ(LabelText(window, 2), "Контрольный принтер: 1");
    EXPECT_EQ(LabelText(window, 3), "Таймер печати: 3");
    EXPECT_EQ(LabelText(window, 4), "Сворачивание позиций: 0");

    Execute(u"delete from settings");
    window.settings();
    EXPECT_EQ(window.oragnization, u"");
    EXPECT_EQ(window.printer_timer, u"");
    EXPECT_EQ(LabelText(window, 1), "");
    EXPECT_EQ(LabelText(window, 2), "Контрольный принтер: ");
}

TEST_F(PollingTest, TheFirstQueueCheckComesOnTheTenthTickAndThenEveryPrinterTimerSeconds) {
    InsertSettings();
    Execute(u"insert into print (id, type, status, zakaz) values (5, 'predcheck', 'no', 1)");
    TDispatchForm& window = Start<TDispatchForm>();
    window.settings();
    // The job stays pending (the routine does not mark it), so each check runs it again.
    const struct {
        int tick;
        const char* countdown;
        int checks;
    } ticks[] = {
        {9, "До проверки печати: 1 c.", 0},
        {10, "До проверки печати: 0 c.", 1},
        {12, "До проверки печати: 1 c.", 1},
        {13, "До проверки печати: 0 c.", 2},
    };
    int done = 0;
    for (const auto& t : ticks) {
        for (; done < t.tick; ++done) {
            window.Timer2Timer();
        }
        EXPECT_EQ(LabelText(window, 6), t.countdown) << "tick " << t.tick;
        EXPECT_EQ(window.routines, std::vector<std::string>(std::size_t(t.checks), "predcheck 5"))
            << "tick " << t.tick;
    }
    EXPECT_EQ(LabelText(window, 7), "Есть очередь печати");
}

// A job of another type (letter case, a trailing blank) is left alone and said so once; the
// jobs behind it are handled.
TEST_F(PollingTest, TheCheckTakesTheOldestPendingJobAndLeavesAnUnknownTypeAlone) {
    const struct {
        const char16_t* jobs;
        const char* label7;
        const char16_t* printId;
        std::vector<std::string> routines;
        std::vector<std::string> logged;
    } cases[] = {
        {u"", "Нет очереди печати", u"", {}, {}},
        {u"(1, 'podzakaz', 'yes', 1)", "Нет очереди печати", u"", {}, {}},
        {u"(7, 'zakaz_close', 'no', 1), (3, 'podzakaz', 'no', 1), (1, 'predcheck', 'yes', 1)",
         "Есть очередь печати",
         u"3",
         {"podzakaz 3"},
         {}},
        {u"(4, 'Podzakaz', 'no', 5), (8, 'podzakaz', 'no', 1)",
         "Есть очередь печати",
         u"8",
         {"podzakaz 8"},
         {"job 4 (type 'Podzakaz', order 5): no such job type; the job is left pending"}},
        {u"(4, 'podzakaz ', 'no', 1), (8, 'predcheck', 'no', 1)",
         "Есть очередь печати",
         u"8",
         {"predcheck 8"},
         {"job 4 (type 'podzakaz ', order 1): no such job type; the job is left pending"}},
        {u"(4, 'print', 'no', 1)",
         "Есть очередь печати",
         u"",
         {},
         {"job 4 (type 'print', order 1): no such job type; the job is left pending"}},
    };
    for (const auto& c : cases) {
        Execute(u"delete from print");
        if (*c.jobs) {
            Execute(u"insert into print (id, type, status, zakaz) values " +
                    std::u16string(c.jobs));
        }
        logged.clear();
        // A copy of the service that starts now.
        form.reset();
        UsePrinters(std::make_unique<app::TVirtualPrinters>(printersDir.path()));
        TDispatchForm& window = Start<TDispatchForm>();
        window.check_print();
        EXPECT_EQ(LabelText(window, 7), c.label7) << U8(c.jobs);
        EXPECT_EQ(window.print_id, c.printId) << U8(c.jobs);
        EXPECT_EQ(window.routines, c.routines) << U8(c.jobs);
        window.check_print();
        std::vector<std::string> expected = {Printing()};
        expected.insert(expected.end(), c.logged.begin(), c.logged.end());
        EXPECT_EQ(logged, expected) << "logged once: " << U8(c.jobs);
    }
}

// A printer_timer that is no positive integer once stopped the queue checks for good; the
// countdown now starts again from 10, and a text that is no integer is still reported.
TEST_F(PollingTest, AnUnusablePrinterTimerRestartsTheCountdownInsteadOfStoppingTheChecks) {
    const struct {
        const char16_t* value;
        int tmr;
        const char* error;
        bool checked;
    } cases[] = {
        {u"5", 5, nullptr, true},
        {u"", 10, "'' is not a valid integer value", false},
        {u"abc", 10, "'abc' is not a valid integer value", false},
        {u"0", 10, nullptr, true},
        {u"-3", 10, nullptr, true},
    };
    Execute(u"insert into print (id, type, status, zakaz) values (2, 'podzakaz', 'no', 1)");
    for (const auto& c : cases) {
        TDispatchForm& window = Start<TDispatchForm>();
        window.printer_timer = c.value;
        window.tmr = 1;
        const std::string error = test_support::RaisedMessage([&] { window.Timer2Timer(); });
        EXPECT_EQ(error, c.error ? c.error : "(nothing)") << U8(c.value);
        EXPECT_EQ(window.tmr, c.tmr) << U8(c.value);
        EXPECT_EQ(window.routines.size(), c.checked ? 1u : 0u) << U8(c.value);
    }
}

// The first settings load met a database still starting: checks resume once it is readable.
TEST_F(PollingTest, ChecksResumeOnceTheSettingsCanBeRead) {
    TDispatchForm& window = Start<TDispatchForm>();
    Execute(u"insert into print (id, type, status, zakaz) values (2, 'podzakaz', 'no', 1)");
    for (int tick = 1; tick <= 10; ++tick) {
        window.Guarded([&] { window.Timer2Timer(); });
    }
    EXPECT_EQ(errors, std::vector<std::string>{"'' is not a valid integer value"});
    EXPECT_TRUE(window.routines.empty());
    InsertSettings();
    window.settings();
    for (int tick = 1; tick <= 10; ++tick) {
        window.Guarded([&] { window.Timer2Timer(); });
    }
    EXPECT_EQ(window.routines, std::vector<std::string>{"podzakaz 2"});
}

TEST_F(PollingTest, ALostConnectionFailsOneTickAndTheNextReconnects) {
    InsertSettings();
    app::TForm1& window = Start();
    window.settings();
    Execute(u"kill " + SessionId(window));
    window.tm = 1;
    window.Guarded([&] { window.Timer1Timer(); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Lost connection"), std::string::npos) << errors[0];
    EXPECT_EQ(window.tm, 10);
    EXPECT_FALSE(window.UniConnection1.Connected());
    window.tm = 1;
    window.Guarded([&] { window.Timer1Timer(); });
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(window.oragnization, u"Кафе «Самал»");
}

// A queue check at a time of a clock the test moves, seconds from the first check; what ran.
class RetryTest : public PollingTest {
protected:
    std::vector<std::string> CheckAt(int seconds) {
        now = std::chrono::steady_clock::time_point() + std::chrono::hours(1) +
              std::chrono::seconds(seconds);
        window->routines.clear();
        window->Guarded([&] { window->check_print(); });
        return window->routines;
    }

    TDispatchForm& StartWindow() {
        window = &Start<TDispatchForm>();
        window->mark = true;
        window->SteadyNow = [this] { return now; };
        return *window;
    }

    std::chrono::steady_clock::time_point now;
    TDispatchForm* window = nullptr;
};

using Ran = std::vector<std::string>;

// A job that fails no longer holds the queue: the next check, two seconds later, takes the job
// behind it; the failed one is tried again after 5 s, then after twice as long each time, up to
// 300 s, and is never marked.
TEST_F(RetryTest, AFailedJobWaitsLongerEachTimeWhileTheJobsBehindItArePrinted) {
    Execute(
        u"insert into print (id, type, status, zakaz) values (3, 'predcheck', 'no', 7), "
        u"(5, 'podzakaz', 'no', 8)");
    StartWindow().failing["3"] = [] {};
    EXPECT_EQ(CheckAt(0), Ran{"predcheck 3"});
    EXPECT_EQ(errors, std::vector<std::string>{"job 3 (predcheck, order 7): cannot print"});
    EXPECT_EQ(window->tmr, 2);
    EXPECT_EQ(CheckAt(2), Ran{"podzakaz 5"});
    EXPECT_EQ(Value(u"select status from print where id=5"), u"yes");
    int at = 0;
    for (const int wait : {5, 10, 20, 40, 80, 160, 300, 300}) {
        at += wait;
        EXPECT_EQ(CheckAt(at - 1), Ran{}) << "still waiting " << wait << " s after " << at - wait;
        EXPECT_EQ(window->print_id, u"");
        EXPECT_EQ(LabelText(*window, 7), "Есть очередь печати");
        EXPECT_EQ(CheckAt(at), Ran{"predcheck 3"}) << "after " << wait << " s";
    }
    EXPECT_EQ(errors.size(), 9u);
    EXPECT_EQ(Value(u"select status from print where id=3"), u"no");

    // Printed at last: forgotten, so that it is no longer waited for.
    window->failing.clear();
    EXPECT_EQ(CheckAt(at + 300), Ran{"predcheck 3"});
    EXPECT_EQ(Value(u"select status from print where id=3"), u"yes");
}

// The database went away in the middle of a job: once the queue can be read again, the job is
// tried at once rather than after its wait, and the outage is said to be over (its errors, should
// they come again, are another outage's).
TEST_F(RetryTest, AJobThatFailedInAnOutageIsTriedAgainAsSoonAsTheQueueCanBeRead) {
    Execute(u"insert into print (id, type, status, zakaz) values (3, 'podzakaz', 'no', 7)");
    int outagesOver = 0;
    StartWindow().DatabaseBack = [&] { ++outagesOver; };
    window->failing["3"] = [this] {
        Execute(u"kill " + SessionId(*window));
        window->Query(2).Close();
        window->Query(2).Open();
    };
    EXPECT_EQ(CheckAt(0), Ran{"podzakaz 3"});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("job 3 (podzakaz, order 7): ")) << errors[0];
    EXPECT_NE(errors[0].find("Lost connection"), std::string::npos) << errors[0];
    EXPECT_FALSE(window->UniConnection1.Connected());
    EXPECT_EQ(outagesOver, 0);
    window->failing.clear();
    EXPECT_EQ(CheckAt(1), Ran{"podzakaz 3"});
    EXPECT_EQ(Value(u"select status from print where id=3"), u"yes");
    EXPECT_EQ(outagesOver, 1);
    CheckAt(3);
    EXPECT_EQ(outagesOver, 1);
}

// Whoever watches the service hears of each queue check, with the pending jobs or that the
// database did not answer, and of each job's run: how it ended and how long it took.
TEST_F(RetryTest, EachCheckAndEachJobsRunAreTold) {
    Execute(
        u"insert into print (id, type, status, zakaz) values (3, 'predcheck', 'no', 7), "
        u"(5, 'podzakaz', 'no', 8)");
    StartWindow();
    std::vector<std::string> told;
    window->QueueChecked = [&](const app::TQueueCheck& check) {
        std::string line = check.Reached ? "checked" : "no answer";
        if (check.Pending) {
            line += ":";
            for (const std::u16string& job : *check.Pending) {
                line += " " + U8(job);
            }
        }
        told.push_back(line);
    };
    window->JobRun = [&](const app::TJobRun& run) {
        const char* outcome = run.Outcome == app::TJobOutcome::Printed   ? "printed"
                              : run.Outcome == app::TJobOutcome::Waiting ? "waiting"
                                                                         : "failed";
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(run.Took);
        told.push_back(U8(run.Type) + " " + U8(run.Job) + " " + outcome + " in " +
                       std::to_string(took.count()) + " ms");
    };
    window->failing["3"] = [this] { now += std::chrono::milliseconds(1500); };
    // The bar's ticket waits in the spool for a printer that cannot take it.
    InsertPrinters();
    ASSERT_TRUE(QDir(printersDir.filePath(QStringLiteral("2-bar"))).removeRecursively());
    window->ticketOn["5"] = u"BAR";
    CheckAt(0);
    CheckAt(2);
    window->failing.clear();
    Execute(u"kill " + SessionId(*window));
    CheckAt(4);
    CheckAt(6);
    const std::vector<std::string> expected = {
        "checked: 3 5",
        "predcheck 3 failed in 1500 ms",
        "checked: 3 5",
        "podzakaz 5 waiting in 0 ms",
        "no answer",
        "checked: 3 5",
        "predcheck 3 printed in 0 ms",
    };
    EXPECT_EQ(told, expected);
}

// The window reaches its database through a proxy that can stop forwarding, with statements
// bounded to one second.
class SilentServerTest : public BehindProxy<ServiceTest, 1> {};

// A server that keeps the connection open and answers nothing fails the statement as a lost
// connection once its time is up; when the server answers again, the next check prints.
TEST_F(SilentServerTest, AStatementToASilentServerFailsInTimeAndTheNextCheckPrints) {
    InsertSettings();
    InsertSmallOrder();
    app::TForm1& window = Start();
    window.settings();
    window.check_print();
    Execute(
        u"insert into print (id, type, status, zakaz, podzakaz) values (4, 'podzakaz', 'no', 12, "
        u"1)");
    proxy->SetForwarding(false);
    window.Guarded([&] { window.check_print(); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Lost connection to MySQL server during query")) << errors[0];
    // The check's first statement, the queue lease's, met the silence.
    EXPECT_FALSE(store->Connected());
    EXPECT_EQ(Value(u"select status from print where id=4"), u"no");
    proxy->SetForwarding(true);
    window.Guarded([&] { window.check_print(); });
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(Value(u"select status from print where id=4"), u"yes");
    EXPECT_EQ(Documents(QStringLiteral("1-kitchen")).size(), 1u);
}

}  // namespace
}  // namespace service_test
