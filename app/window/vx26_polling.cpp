#include "app/connection/sql_literal.h"
#include "app/settings/qt_text.h"
#include "app/window/vx26.h"
#include "platform/format_settings.h"
#include "platform/text_encoding.h"

namespace app {

namespace {

using platform::String;

// Seconds between two keep-alive statements (and settings loads) of Timer1.
constexpr int KeepAliveInterval = 10;
// The countdown a queue check starts again from when printer_timer gives none.
constexpr int FallbackQueueCountdown = 10;
// The countdown after a job failed: the jobs behind it come next.
constexpr int CountdownAfterFailure = 2;

String Seconds(int value) {
    return platform::IntToStr(value) + u" c.";
}

// The queue line of a copy that another copy's hold on the queue keeps from it.
String StandbyLine(const QString& holder) {
    String line = u"Очередь печатает другая копия";
    if (!holder.isEmpty()) {
        line += u" (" + holder.toStdU16String() + u")";
    }
    return line;
}

// "45 с", "3 мин", "1 ч 5 мин": how long a document has waited, as the panel says it.
String WaitedText(std::chrono::seconds waited) {
    const long long seconds = std::max<long long>(0, waited.count());
    if (seconds < 60) {
        return platform::IntToStr(seconds) + u" с";
    }
    const long long minutes = seconds / 60;
    if (minutes < 60) {
        return platform::IntToStr(minutes) + u" мин";
    }
    return platform::IntToStr(minutes / 60) + u" ч " + platform::IntToStr(minutes % 60) + u" мин";
}

// The queue line: whether jobs are pending, then what waits in the spool for each printer and
// how long the oldest of it has waited ("Есть очередь печати; в спуле: KITCHEN 12 (3 мин)").
String QueueLine(bool queued, const std::vector<TSpoolWaiting>& spool) {
    String line = queued ? u"Есть очередь печати" : u"Нет очереди печати";
    for (std::size_t i = 0; i < spool.size(); ++i) {
        line += (i == 0 ? u"; в спуле: " : u", ") + spool[i].Printer.toStdU16String() + u" " +
                platform::IntToStr(spool[i].Documents) + u" (" + WaitedText(spool[i].Oldest) + u")";
    }
    return line;
}

// The routine of a job type, compared exactly; nullptr for a type the service does not print.
void (TForm1::*RoutineOf(platform::StringView type))() {
    if (type == u"podzakaz") {
        return &TForm1::podzakaz;
    }
    if (type == u"predcheck") {
        return &TForm1::predcheck;
    }
    if (type == u"zakaz_close") {
        return &TForm1::zakaz_close;
    }
    return nullptr;
}

}  // namespace

// Every 10 s a statement goes to the server, however far apart the queue checks are (a long
// printer_timer, a copy on standby): a keep-alive, so that the connection never sits idle long
// enough for the server or a firewall between to drop it, and one that broke is found within
// 10 s rather than at the next job (the statement after the failure connects anew).
void TForm1::Timer1Timer() {
    --tm;
    SetLabel(5, u"Проверка данных через: " + Seconds(tm));
    if (tm != 0) {
        return;
    }
    tm = KeepAliveInterval;
    ExecuteSQL(u"SELECT * FROM `print` limit 1");
    settings();
}

// A printer_timer that is no positive integer would leave the countdown below zero for good, so
// that no job were printed again until a restart: the countdown starts again instead, and the
// check runs as soon as the setting is valid. A text that is no integer is still reported.
void TForm1::Timer2Timer() {
    --tmr;
    SetLabel(6, u"До проверки печати: " + Seconds(tmr));
    if (tmr != 0) {
        return;
    }
    try {
        tmr = platform::StrToInt(printer_timer);
    } catch (...) {
        tmr = FallbackQueueCountdown;
        throw;
    }
    if (tmr <= 0) {
        tmr = FallbackQueueCountdown;
    }
    check_print();
}

// A copy that another copy's hold on the queue keeps from it prints nothing, and its queue line
// says so; it asks again at the next check.
void TForm1::check_print() {
    try {
        if (!FDelivery.Hold()) {
            SetLabel(7, StandbyLine(FDelivery.Holder()));
            if (QueueChecked) {
                QueueChecked({true, std::nullopt});
            }
            return;
        }
        OpenQuery(3, u"select * from print where status='no' ORDER BY id ASC");
    } catch (...) {
        NoteOutage();
        if (QueueChecked) {
            QueueChecked({!FOutage, std::nullopt});
        }
        throw;
    }
    if (std::exchange(FOutage, false)) {
        Retries.EndWaits();
        if (DatabaseBack) {
            DatabaseBack();
        }
    }
    const bool queued = !Memo(TMemo::QueueStatus).empty();
    const bool found = SelectJob();
    print_id = found ? Memo(TMemo::QueueId) : String();
    SetLabel(7, QueueLine(queued, FDelivery.SpoolWaiting()));
    if (found) {
        RunJob();
    }
}

bool TForm1::SelectJob() {
    data_access::TUniQuery& queue = Query(3);
    std::set<String> pending;
    std::vector<TJobIdentity> jobs;
    for (queue.First(); !queue.Eof(); queue.Next()) {
        pending.insert(Memo(TMemo::QueueId));
        jobs.push_back(QueueJob());
    }
    Retries.KeepOnly(pending);
    FDelivery.KeepOnly(jobs);
    if (QueueChecked) {
        QueueChecked({true, pending});
    }
    std::erase_if(FUnknownJobs, [&](const String& job) { return !pending.contains(job); });
    for (queue.First(); !queue.Eof(); queue.Next()) {
        if (Ready(Memo(TMemo::QueueId))) {
            return true;
        }
    }
    return false;
}

TJobIdentity TForm1::QueueJob() const {
    return {Q(Memo(TMemo::QueueId)), Q(Memo(TMemo::QueueType)), Q(Memo(TMemo::QueueZakaz)),
            Q(Memo(TMemo::QueuePodzakaz))};
}

bool TForm1::Ready(const String& job) {
    const String type = Memo(TMemo::QueueType);
    if (!RoutineOf(type)) {
        if (FUnknownJobs.insert(job).second && Log) {
            Log(TLogPriority::Warning,
                Q(u"job " + job + u" (type '" + type + u"', order " + Memo(TMemo::QueueZakaz) +
                  u"): no such job type; the job is left pending"));
        }
        return false;
    }
    return !Retries.Waiting(job) && !FDelivery.Spooled(QueueJob());
}

void TForm1::RunJob() {
    const String job = print_id;
    const String type = Memo(TMemo::QueueType);
    String context = u"job " + job + u" (" + type + u", order " + Memo(TMemo::QueueZakaz);
    const TJobRetries::Clock::time_point started = SteadyNow();
    const auto ran = [&](TJobOutcome outcome) {
        if (JobRun) {
            JobRun({job, type, outcome, SteadyNow() - started});
        }
    };
    const TJobIdentity identity = QueueJob();
    try {
        FDelivery.Open(identity);
        (this->*RoutineOf(type))();
    } catch (const ELeaseLost& error) {
        // Another copy prints the queue now, this job included: no error of the job's, and the
        // next check says who prints.
        FDelivery.Close();
        tmr = CountdownAfterFailure;
        if (Log) {
            Log(TLogPriority::Warning, Q(u"job " + job + u": ") + QString::fromUtf8(error.what()) +
                                           QStringLiteral("; it prints nothing more"));
        }
        return;
    } catch (const std::exception& error) {
        FDelivery.Close();
        Retries.Failed(job);
        NoteOutage();
        tmr = CountdownAfterFailure;
        ran(TJobOutcome::Failed);
        // A printer's failure names the printers row it was chosen by.
        if (dynamic_cast<const EPrinter*>(&error) && Query(1).Active()) {
            context +=
                u", printer " + Memo(TMemo::PrintersName) + u", port " + Memo(TMemo::PrintersPort);
        }
        throw EJobFailed(platform::Utf16ToUtf8(context) + "): " + error.what());
    }
    // Its documents are in the spool: those for a printer that is down wait there.
    const bool waiting = FDelivery.Waiting(identity);
    FDelivery.Close();
    Retries.Succeeded(job);
    ran(waiting ? TJobOutcome::Waiting : TJobOutcome::Printed);
}

void TForm1::NoteOutage() {
    FOutage = FOutage || !UniConnection1.Connected() || !FDelivery.Connected();
}

void TForm1::settings() {
    static constexpr struct {
        const char16_t* key;
        String TForm1::*variable;
        int label;
        const char16_t* caption;
    } keys[] = {
        {u"oragnization", &TForm1::oragnization, 1, u""},
        {u"title", &TForm1::titles, 0, nullptr},
        {u"control_printer", &TForm1::control_printer, 2, u"Контрольный принтер: "},
        {u"printer_timer", &TForm1::printer_timer, 3, u"Таймер печати: "},
        {u"printer_total", &TForm1::printer_total, 4, u"Сворачивание позиций: "},
        {u"name_check_left", &TForm1::name_check_left, 0, nullptr},
        {u"title_check_left", &TForm1::title_check_left, 0, nullptr},
    };
    UniConnection1.SetConnected(true);
    for (const auto& key : keys) {
        OpenQuery(2, u"select * from settings where name=" + SqlQuoted(key.key));
        this->*key.variable = Memo(TMemo::SettingsValue);
        if (key.label != 0) {
            SetLabel(key.label, key.caption + this->*key.variable);
        }
    }
}

}  // namespace app
