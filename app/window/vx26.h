#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "app/connection/sql_literal.h"
#include "app/delivery/job_delivery.h"
#include "app/delivery/job_retries.h"
#include "app/logs/error_log.h"
#include "app/printing/printer.h"
#include "app/settings/service_settings.h"
#include "app/window/receipt_reading.h"
#include "data_access/components/uni.h"
#include "platform/date_time.h"
#include "platform/db_memo.h"
#include "platform/text.h"

namespace app {

// The memos DBMemo1 to DBMemo43 by the table and field each shows (UniQuery3 reads the queue,
// UniQuery4 the job being printed); the value is the memo's number. UniQuery12 opens `clients`
// at start-up but reads `users` (the discount of an order's client) ever after.
enum class TMemo {
    PrintersPort = 1,
    PrintersName = 2,
    SettingsValue = 3,
    QueueId = 4,
    QueuePodzakaz = 5,
    QueueStatus = 6,
    QueueType = 7,
    QueueZakaz = 8,
    JobId = 9,
    JobPodzakaz = 10,
    JobStatus = 11,
    JobType = 12,
    JobZakaz = 13,
    ZakazId = 14,
    ZakazDateOpen = 15,
    ZakazDateClose = 16,
    ZakazClient = 17,
    ZakazPodzakaz = 18,
    ZakazStatus = 19,
    ZakazTables = 20,
    ZakazWaitres = 21,
    PodzakazId = 22,
    PodzakazKolvo = 23,
    PodzakazMenu = 24,
    PodzakazNameMenu = 25,
    PodzakazPodzakaz = 26,
    PodzakazPrice = 27,
    PodzakazPrinter = 28,
    PodzakazWaitres = 29,
    PodzakazZakaz = 30,
    TablesProcent = 31,
    TablesName = 32,
    TablesCatTables = 33,
    CatTablesName = 34,
    PayTypePay = 35,
    PayCashPay = 36,
    PayId = 37,
    PayZakaz = 38,
    MenuId = 39,
    MenuName = 40,
    TypePayName = 41,
    PrintersId = 42,
    UsersDiscount = 43,
};

// The receipt kinds of the header block.
enum class TReceiptKind { Bill, ClosingReceipt, Ticket };

// What a queue check found: whether the database answered and, where this copy holds the queue,
// the jobs pending in it.
struct TQueueCheck {
    // False when the check failed on a connection that closed: the server is out of reach.
    bool Reached = false;
    // The ids of the pending jobs; nullopt when the queue was not read (another copy holds it,
    // or the check failed).
    std::optional<std::set<platform::String>> Pending;
};

// How a job's run ended: every document of it in the spool, some of them waiting there for a
// printer that is down, or failed (it is tried again later). The job is marked printed once its
// last document is out.
enum class TJobOutcome { Printed, Waiting, Failed };

struct TJobRun {
    platform::String Job;
    platform::String Type;
    TJobOutcome Outcome = TJobOutcome::Printed;
    std::chrono::steady_clock::duration Took{};
};

// A print job failed; the message says which job and why.
class EJobFailed : public platform::Exception {
public:
    using Exception::Exception;
};

// The service's one window: the database components through which every value is read, the two
// timers that drive the work, the tray icon and the panel with the test prints and the current
// parameters. The handlers are plain methods; the timers, buttons and tray only call them.
class TForm1 : public QWidget {
public:
    // Builds the window and its components and opens every query (the first one connects the
    // connection); raises the first failure, with Form1 reset. Errors of the handlers that Qt
    // calls go to reportError.
    TForm1(const TServiceSettings& settings, TPrinter& printer, TJobDelivery& delivery,
           std::function<void(const std::exception&)> reportError);
    ~TForm1() override;

    // Shows the window as the program starts: collapsed, reached through the tray icon, or open
    // at once where there is no notification area (the icon could never be clicked).
    void ShowAtStart();

    // What the receipt routines put into tmr. While a document is being handed over the printer
    // object lets timer ticks run: 300 keeps a nested tick of Timer2 from starting a second queue
    // check in the middle of the job (it only counts down). Once a job's documents are out, 2
    // brings the next check soon, so that a backlog drains one job every two seconds.
    static constexpr int CountdownWhilePrinting = 300;
    static constexpr int CountdownAfterPrinting = 2;

    // Unit-level variables of the window: the countdowns of Timer1 (keep-alive and settings) and
    // Timer2 (queue check) in seconds, then the settings' texts under their keys' names
    // (oragnization so spelled; titles holds the key title).
    int tm = 0;
    int tmr = 0;
    platform::String oragnization;
    platform::String titles;
    platform::String control_printer;
    platform::String printer_timer;
    platform::String printer_total;
    platform::String name_check_left;
    platform::String title_check_left;
    // The id of the job being printed, as text: chosen by the queue check, it stays for the
    // routine's blocks, the job's documents and the mark, and is empty when no job was chosen.
    platform::String print_id;
    platform::TDateTime dt = 0;
    platform::String dt2;

    // Handlers.
    void FormCreate();
    void count_port();
    void TrayIcon1Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Timer1Timer();
    void Timer2Timer();
    void check_print();
    void settings();
    // The receipt routines of the three job types.
    virtual void podzakaz();
    virtual void predcheck();
    virtual void zakaz_close();
    // Their blocks: the dish lines of the current order (pausing after each on the guest copy of
    // the bill), the service, discount and total lines, the payments, one kitchen or bar ticket
    // for the current printers row.
    void print_order_lines(bool pause);
    void print_order_totals();
    void print_payments();
    void print_ticket(bool control);
    // The sum of the order lines of the document being drawn: print_order_lines adds to it, the
    // subtotal and print_order_totals read it; the routines set it to 0 before each copy.
    int total = 0;
    // Waits that many milliseconds (the pause after each dish line of a guest bill).
    std::function<void(int milliseconds)> Pause;
    // The clock of the retry waits.
    std::function<TJobRetries::Clock::time_point()> SteadyNow = TJobRetries::Clock::now;
    // Which failed jobs wait before their next try.
    TJobRetries Retries{[this] { return SteadyNow(); }};
    // Where the service says what it does that is no error (a job it leaves alone, the copy
    // that prints the queue).
    std::function<void(TLogPriority priority, const QString& line)> Log;
    // Told when the queue can be read again after a failure closed a connection: the outage is
    // over, and errors that come later belong to another one.
    std::function<void()> DatabaseBack;
    // Told after each queue check, and after each job's run with how long it took (on
    // SteadyNow's clock): what the status page shows of the queue.
    std::function<void(const TQueueCheck&)> QueueChecked;
    std::function<void(const TJobRun&)> JobRun;

    // The drawing model every document uses.
    void select_printer(const TSqlText& sql);
    // The document is what description says: a test print unless told otherwise.
    void begin_receipt(platform::StringView title, const TDocumentDescription& description = {});
    void put_text(int x, platform::StringView text);
    void advance(int n) { top += n; }
    void set_size(int points) { FPrinter.SetFontSize(points); }
    void end_receipt();
    static platform::String money_text(int amount);
    // Both keep the date in dt and its text in dt2.
    platform::String unix_date_text(platform::StringView seconds);
    platform::String now_text();
    void read_order_context(TReceiptKind kind);
    void receipt_header(platform::StringView numberLabel, TReceiptKind kind);
    void receipt_footer();
    // The y of the next line of the document being drawn, in dots from its top: put_text draws
    // there and advance moves it down, across the routine's blocks; begin_receipt sets it to 0.
    int top = 0;

    // Runs a handler as Qt calls it: a failure goes to the error report, and a document the
    // handler began and left open is dropped.
    void Guarded(const std::function<void()>& handler);

    // Components, as the window's resource names them.
    data_access::TUniConnection UniConnection1{u"UniConnection1"};
    std::array<std::unique_ptr<data_access::TUniQuery>, 12> UniQuery;
    std::array<std::unique_ptr<data_access::TUniDataSource>, 12> UniDataSource;
    data_access::TUniSQL UniSQL1{u"UniSQL1"};
    std::array<std::unique_ptr<platform::TDBMemo>, 43> DBMemo;
    // 1-based, as the window names them.
    data_access::TUniQuery& Query(int number) { return *UniQuery.at(std::size_t(number - 1)); }
    platform::String Memo(TMemo memo) const {
        return DBMemo.at(std::size_t(int(memo) - 1))->Text();
    }
    // Replaces the query's text, its values quoted for the session it runs on, and opens it.
    void OpenQuery(int number, const TSqlText& sql);

    QTimer Timer1;
    QTimer Timer2;
    QSystemTrayIcon TrayIcon1;
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    std::array<QPushButton*, 8> Button{};
    std::array<QLabel*, 7> Label{};
    QComboBox* ComboBox1 = nullptr;
    QListWidget* ListBox1 = nullptr;

private:
    void CreateComponents(const TServiceSettings& settings);
    void LoadComponents();
    void CreatePanel();
    void ConnectSignals();
    // The sample receipt on the current printer.
    void TestPrint(int sizeA, int sizeB, int sizeC);
    // One copy of the bill: the guest's or the control copy.
    void PrintBill(bool guestCopy);
    // One copy of the closing receipt: the guest's on KASSA, or the control copy on CONTROL.
    void PrintClosingReceipt(bool guestCopy);
    void PrintSeparator();
    // Moves the queue query to the oldest pending job that can be handled now; false when
    // there is none.
    bool SelectJob();
    // Whether the job of the queue query's current row, with that id, can be handled now: of a
    // known type (a job of another type is left alone, and said so once), not waiting for a
    // retry, and not in the spool whole already.
    bool Ready(const platform::String& job);
    // The job of the queue query's current row.
    TJobIdentity QueueJob() const;
    // Hands the job of the queue query's current row to its routine. A job that fails waits
    // for its retry and no longer holds the queue: the next check comes soon and takes the job
    // behind it. Raises EJobFailed naming the job.
    void RunJob();
    // A failure that left a connection closed is an outage: once the queue can be read again,
    // the jobs that waited for a retry are tried at once.
    void NoteOutage();
    // Marks the job printed: through the delivery, fenced by the queue's lease, when a job is
    // open.
    void MarkPrinted();
    void SetLabel(int number, platform::StringView text);
    // Replaces the command's text, its values quoted for the session it runs on, and executes it.
    void ExecuteSQL(const TSqlText& sql);

    TPrinter& FPrinter;
    // Which copy prints the queue; each document of a job once; a job waits for the printers that
    // are down.
    TJobDelivery& FDelivery;
    std::function<void(const std::exception&)> FReportError;
    // Where the receipt routines get their values.
    std::unique_ptr<TReceiptReading> FReading;
    bool FOutage = false;
    // The pending jobs of unknown type already logged.
    std::set<platform::String> FUnknownJobs;
};

// The window of the running program; nullptr before it is built and after a failed start.
extern TForm1* Form1;

}  // namespace app
