/*
 * Starts the print service. It parses the command line and lays it over the configuration file,
 * builds the printer backend and wraps it in logging, history, observation and delivery layers,
 * then creates the window, notices and status page and hands control to Qt's event loop. The
 * TPrinter at the end of that chain is what the window and the history window print through.
 * Callbacks set on the window and on the delivery object feed one shared TServiceStatus, which the
 * status service reads back. Two timers drive the rest: one flushes the error report every minute,
 * the other polls the senders every second.
 */
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "app/connection/connection_options.h"
#include "app/delivery/database_delivery_store.h"
#include "app/delivery/delivering_printers.h"
#include "app/delivery/printer_notices.h"
#include "app/delivery/server_notice.h"
#include "app/history/document_history.h"
#include "app/history/history_printers.h"
#include "app/history/history_window.h"
#include "app/logs/error_report.h"
#include "app/logs/logged_printers.h"
#include "app/logs/plain_text.h"
#include "app/printing/system_printers.h"
#include "app/printing/uri_printers.h"
#include "app/printing/virtual_printers.h"
#include "app/settings/command_line.h"
#include "app/settings/config_file.h"
#include "app/settings/qt_text.h"
#include "app/settings/secrets.h"
#include "app/state/known_servers.h"
#include "app/state/state_directory.h"
#include "app/status/observed_printers.h"
#include "app/status/printer_readings.h"
#include "app/status/status_service.h"
#include "app/window/termination_signals.h"
#include "app/window/vx26.h"
#include "platform/journal_stream.h"
#include "platform/service_manager.h"

namespace {

// Written to standard output by main for --help, which returns 0 before any configuration file is
// read or any connection is made.
constexpr const char* Usage =
    "Usage: vx26 [OPTION]...\n"
    "The restaurant print service: polls the print queue of the database and prints kitchen and\n"
    "bar tickets, guest bills and closing receipts. It lives in the notification area; a click\n"
    "on its icon opens the panel. Without a display it runs without a window.\n"
    "\n"
    "  --server HOST[,HOST...]\n"
    "                       database server (default: the local machine), or a list of them,\n"
    "                       each HOST or HOST:PORT: the service uses the first that answers\n"
    "                       and can serve (a Galera node only while it is synced), and the\n"
    "                       next when its server goes\n"
    "  --port N             TCP port of the servers that name none (default 3306)\n"
    "  --socket PATH        connect through the server's socket file on this machine instead\n"
    "                       of TCP (--server, --port and the TLS options then do not apply)\n"
    "  --user NAME          user name (default root)\n"
    "  --password TEXT      password (default none); other users may see it in the list of\n"
    "                       processes until the service has started: --password-file is safer\n"
    "  --password-file FILE the password: the first line of FILE\n"
    "  --database NAME      database (default screen)\n"
    "  --command-timeout S  seconds a statement may take before it fails as a lost connection\n"
    "                       and the connection is made anew (default 30; 0: no limit)\n"
    "  --tls MODE           TLS with the server: off; preferred, whenever the server offers it\n"
    "                       (the default); required; verify-ca, with a certificate the\n"
    "                       authorities vouch for (the default when --tls-ca is given);\n"
    "                       verify-identity, also issued for --server\n"
    "  --tls-ca FILE        the authorities that vouch for the server's certificate (PEM;\n"
    "                       default: the system's)\n"
    "  --tls-cert FILE      the client's own certificate (PEM), for accounts that ask for one\n"
    "  --tls-key FILE       its private key (PEM; default: in the --tls-cert file)\n"
    "  --get-server-public-key\n"
    "                       over plain TCP, let a login that must send the password itself\n"
    "                       (MySQL's caching_sha2_password, sha256_password) fetch the\n"
    "                       server's RSA public key to encrypt it with (a key fetched that\n"
    "                       way can be replaced on its way; --server-public-key is safer)\n"
    "  --server-public-key FILE\n"
    "                       the server's RSA public key (PEM) for that encryption\n"
    "  --enable-cleartext-password\n"
    "                       let a server that proved who it is (a certificate --tls-ca or\n"
    "                       the system's authorities vouch for, or its own socket file) have\n"
    "                       the password in clear, as PAM and LDAP accounts ask (off by\n"
    "                       default)\n"
    "  --config FILE        the configuration file (default: $XDG_CONFIG_HOME/vx26/vx26.conf,\n"
    "                       else vx26/vx26.conf in $XDG_CONFIG_DIRS, /etc/xdg by default);\n"
    "                       options given here override it\n"
    "  --literal-reads      read each receipt's values with one statement per id, as first\n"
    "                       written (slow; for auditing the default reading against)\n"
    "  --printer URI        a printer, repeatable: the first is index 0 (the index in\n"
    "                       printers.port), the next 1, ...; URIs:\n"
    "                         escpos://HOST[:PORT]   receipt printer on the network (port 9100)\n"
    "                         escpos:/dev/usb/lp0    receipt printer on a device file\n"
    "                                                (?baud=N for a serial line)\n"
    "                         cups:QUEUE             a system print queue\n"
    "                         virtual:DIR            documents as NNNNNN.json and NNNNNN.pdf\n"
    "                       receipt printers take ?width=DOTS (576; 512, 384), cut=partial|\n"
    "                       full|none, feed=LINES (3) and status=on|off, joined with &;\n"
    "                       drawer=2|5, the pin of the cash drawer that opens after the\n"
    "                       guest's closing receipt, with drawer-pay=ID[,ID...] only for\n"
    "                       orders paid with those type_pay ids; beep=esc-b|epson, the\n"
    "                       buzzer command that rings after each ticket (none by default);\n"
    "                       receipt printers and queues take backup=INDEX, a printer that\n"
    "                       prints their documents once they have been down for\n"
    "                       backup-after=SECONDS (60)\n"
    "  --printers DIR       print on virtual printers: every subdirectory of DIR is a 203 dpi\n"
    "                       receipt printer that writes each document as NNNNNN.json and\n"
    "                       NNNNNN.pdf (default: the system's printers)\n"
    "  --status ADDRESS:PORT\n"
    "                       the status page, its data (/status.json), metrics (/metrics)\n"
    "                       and health (/health) at http://ADDRESS:PORT/ (default\n"
    "                       127.0.0.1:8026, this machine only; [::1]:PORT for IPv6,\n"
    "                       0.0.0.0:PORT for every network); off: no page\n"
    "  --status-token-file FILE\n"
    "                       the page's token, the first line of FILE, at least 16\n"
    "                       characters: requests must carry it as a bearer token or the\n"
    "                       password of HTTP basic authentication; required for any\n"
    "                       address but loopback\n"
    "  --status-down-after S\n"
    "                       seconds a printer may be down before /health says so (300)\n"
    "  --help               show this text\n"
    "\n"
    "Copies of vx26 on one database, on one server or the nodes of a Galera cluster, print\n"
    "each job once: the copy that holds the queue's lease (the table vx26_lease, renewed every\n"
    "3 s for 10 s) prints, the others stand by and take over when its lease expires; a copy\n"
    "that lost the lease changes nothing and prints nothing more.\n"
    "\n"
    "Each document of a job is drawn once into the spool (the table vx26_spool of the\n"
    "database) and comes out once: each printer has a sender of its own that prints its\n"
    "documents in order at the printer's pace, and what became of each is kept in the table\n"
    "vx26_delivery, for every copy to see; a copy that takes over sends the spool on as it\n"
    "stands. vx26 makes its four tables when they are missing; where its account may not, run\n"
    "/usr/share/vx26/service-tables.sql in the database. A printer that fails holds back no\n"
    "other printer; its documents wait and print as soon as it is ready again, a document that\n"
    "may have come out in part marked \"ПОВТОР\". The last 50\n"
    "documents printed are kept in $XDG_STATE_HOME/vx26 (~/.local/state/vx26): the panel's\n"
    "\"ИСТОРИЯ\" shows them and prints a copy, marked \"КОПИЯ\".\n"
    "\n"
    "A server whose certificate no authority vouches for gets the password itself (MySQL's\n"
    "caching_sha2_password after a restart, sha256_password) only encrypted with\n"
    "--server-public-key, or in TLS to the certificate recorded for it in\n"
    "$XDG_STATE_HOME/vx26/known-servers at the first such login.\n";

// The service's settings from the command line over the configuration file; raises EUsage.
app::TServiceSettings SettingsFrom(const app::TCommandLine& line, const app::TConfigFile& file) {
    // DatabaseSettings supplies the connection settings from both sources. LiteralReads is then
    // set from the command-line switch alone, overwriting whatever was there.
    app::TServiceSettings settings = app::DatabaseSettings(line, file);
    settings.LiteralReads = line.Switches.contains("--literal-reads");
    // The certificate pin store lives under the state directory, resolved from environment
    // variables read through Qt. Its notes go to stderr at Info priority.
    settings.CertificatePins = std::make_shared<app::TKnownServers>(
        app::KnownServersPath(
            app::StateDirectory([](const char* name) { return qEnvironmentVariable(name); })),
        [](const QString& text) { app::LogLine(std::cerr, app::TLogPriority::Info, text); });
    return settings;
}

// The status page as the command line, else the file, says; raises EUsage or EConfigFile for an
// address that is not understood.
app::TStatusPageSettings StatusPageSettings(const app::TCommandLine& line,
                                            const app::TConfigFile& file) {
    // Starts from the defaults of TStatusPageSettings. The default DownAfter is read below as the
    // last fallback, so it must be taken before settings.DownAfter is assigned.
    app::TStatusPageSettings settings;
    // The outer handler turns a bad --status address into EUsage. A bad file address is caught by
    // the inner handler and passed to file.Reject, so it is reported against the file's own entry.
    try {
        // The command line wins. When --status is present, the file's Status entry is not even
        // parsed, so a broken file entry cannot fail the start.
        if (line.Options.contains("--status")) {
            settings.Address =
                app::ParseStatusAddress(QString::fromStdString(line.Options.at("--status")));
        } else if (file.Status) {
            try {
                settings.Address = app::ParseStatusAddress(file.Status->Text);
            } catch (const app::EStatusOption& error) {
                file.Reject(*file.Status, QString::fromUtf8(error.what()));
            }
        }
    } catch (const app::EStatusOption& error) {
        throw app::EUsage(error.what());
    }
    // line.Value falls back to the file's token file, and to an empty QString when neither source
    // names one.
    settings.TokenFile = QString::fromStdString(
        line.Value("--status-token-file", file.StatusTokenFile.value_or(QString()).toStdString()));
    // The order of precedence is command line, then file, then the struct's default. For example,
    // a file value of 120 with no option gives 120 s, and --status-down-after 60 gives 60 s
    // whatever the file says.
    const int downAfter = file.StatusDownAfter.value_or(int(settings.DownAfter.count()));
    settings.DownAfter = std::chrono::seconds(line.Options.contains("--status-down-after")
                                                  ? line.Seconds("--status-down-after", downAfter)
                                                  : downAfter);
    return settings;
}

// Which copy prints the queue, and on which server, as the status shows it: the server the
// window's connection went to, and the queue's lease as the delivery last found it. A check that
// reached the database without reading the queue found another copy holding the lease.
app::TQueueRole QueueRoleOf(const app::TForm1& form, const app::TJobDelivery& delivery,
                            const app::TQueueCheck& check) {
    // When the check reached nothing, only Server is set; Part and Holder keep TQueueRole's
    // defaults.
    app::TQueueRole role;
    role.Server = app::Q(app::ServerInUse(form.UniConnection1));
    // A pending list means this copy read the queue, so it is the one printing and Holder is left
    // unset. A check that reached the database without a list marks this copy as standing by and
    // names the holder the delivery last found.
    if (check.Pending) {
        role.Part = app::TQueueRole::TPart::Printing;
    } else if (check.Reached) {
        role.Part = app::TQueueRole::TPart::Standby;
        role.Holder = delivery.Holder();
    }
    return role;
}

// The window's queue checks and job runs, told to the status; each check also refreshes it, so
// that the service is ready for systemd as soon as the first check has ended.
void TellStatusOfTheQueue(app::TForm1& form, const app::TJobDelivery& delivery,
                          app::TServiceStatus& status, app::TStatusService& service) {
    // The lambda captures form, delivery, status and service by reference, so all four must
    // outlive the window's callbacks. In RunService they are locals that live until exec returns.
    form.QueueChecked = [&form, &delivery, &status, &service](const app::TQueueCheck& check) {
        // pending stays nullopt when the queue was not read. This keeps "not read" apart from an
        // empty set of waiting jobs.
        std::optional<std::set<QString>> pending;
        if (check.Pending) {
            pending.emplace();
            for (const platform::String& job : *check.Pending) {
                pending->insert(app::Q(job));
            }
        }
        // The role is worked out at each check, so the server in use and the lease holder shown on
        // the status page follow the latest connection.
        status.QueueChecked(check.Reached, pending, QueueRoleOf(form, delivery, check));
        service.Refresh();
    };
    form.JobRun = [&status](const app::TJobRun& run) {
        // Any outcome other than Printed or Waiting is reported as Failed.
        const app::TJobResult result =
            run.Outcome == app::TJobOutcome::Printed   ? app::TJobResult::Printed
            : run.Outcome == app::TJobOutcome::Waiting ? app::TJobResult::Waiting
                                                       : app::TJobResult::Failed;
        status.JobRan(app::Q(run.Type), result, run.Took);
    };
}

// Without a display Qt would abort at start; the service runs on without a window then. Returns
// whether the offscreen platform was chosen for that reason. A platform the user chose stays.
bool ChoosePlatform() {
    // A QT_QPA_PLATFORM the user set is left untouched and reported as not chosen, so RunService
    // writes no "no display" line for it.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return false;
    }
    // For example, with both WAYLAND_DISPLAY and DISPLAY set, the variable becomes
    // "wayland;xcb;offscreen"; with neither, it is just "offscreen".
    QByteArray platforms;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        platforms += "wayland;";
    }
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        platforms += "xcb;";
    }
    // Qt tries the platforms in order: a display that cannot be reached falls through too.
    qputenv("QT_QPA_PLATFORM", platforms + "offscreen");
    return true;
}

// Whether error boxes can be seen: not on the platforms without a screen.
bool HasScreen() {
    // Reads the platform Qt actually loaded. After the fallback list this may be offscreen even
    // though a display variable was set, so only this tells whether a box would be seen.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// A failed start ends the program, reported as the unhandled error it is.
int ReportStartFailure(const std::exception& error) {
    // The text joins the error's class name and its message with ": ", and the same text goes to
    // both the log and the box.
    const QString text =
        app::ErrorClassName(error) + QStringLiteral(": ") + QString::fromUtf8(error.what());
    app::LogLine(std::cerr, app::TLogPriority::Error, QStringLiteral("Application Error: ") + text);
    // The log line is always written and the result is always 1. The box is only an extra when a
    // screen exists.
    if (HasScreen()) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text);
        // exec blocks until the box is closed, so on a screen the program ends only after the
        // error has been acknowledged.
        app::AsPlainText(&box)->exec();
    }
    return 1;
}

// The --printer URIs, in order, else the file's when the command line names no printers;
// raises EUsage or EConfigFile for one that is not understood.
std::vector<app::TPrinterUri> PrinterUris(const app::TCommandLine& line,
                                          const app::TConfigFile& file) {
    std::vector<app::TPrinterUri> uris;
    const auto given = line.Repeated.find("--printer");
    // Without any --printer, --printers selects the virtual printers, so no URIs are returned and
    // the file's printers are ignored. Otherwise each of the file's printer entries is parsed, and
    // a bad one is rejected against its own file entry.
    if (given == line.Repeated.end()) {
        if (line.Options.contains("--printers")) {
            return uris;
        }
        for (const app::TConfigValue& value : file.Printers) {
            try {
                uris.push_back(app::ParsePrinterUri(value.Text));
            } catch (const app::EPrinterUri& error) {
                file.Reject(value, QString::fromUtf8(error.what()));
            }
        }
        return uris;
    }
    // Giving both on the command line is a usage error. The file's printers never clash with
    // --printers, since they are skipped above.
    if (line.Options.contains("--printers")) {
        throw app::EUsage("--printer and --printers cannot be used together");
    }
    // Command-line URIs keep their order, so the first --printer is index 0. A bad one becomes
    // EUsage carrying the parser's message.
    for (const std::string& text : given->second) {
        try {
            uris.push_back(app::ParsePrinterUri(QString::fromStdString(text)));
        } catch (const app::EPrinterUri& error) {
            throw app::EUsage(error.what());
        }
    }
    return uris;
}

// The backups the URIs name, by the index of the printer each stands in for; raises EUsage for
// an index that is no other printer of the list.
std::map<int, app::TBackupPrinter> BackupsFrom(const std::vector<app::TPrinterUri>& uris) {
    std::map<int, app::TBackupPrinter> backups;
    for (std::size_t i = 0; i < uris.size(); ++i) {
        const app::TPrinterUri& uri = uris[i];
        // A negative Backup means this URI names no backup printer.
        if (uri.Backup < 0) {
            continue;
        }
        // The backup must be another printer within range. For example, with three URIs, backup=3,
        // or printer 1 naming backup=1, fails with a message giving the range 0 to 2.
        if (std::size_t(uri.Backup) >= uris.size() || std::size_t(uri.Backup) == i) {
            throw app::EUsage(QStringLiteral("invalid printer URI '%1': backup %2 is no other "
                                             "printer of the list (0 to %3)")
                                  .arg(uri.Text)
                                  .arg(uri.Backup)
                                  .arg(uris.size() - 1)
                                  .toStdString());
        }
        // The key is the index of the printer stood in for. The value holds the backup's index and
        // its delay in seconds.
        backups[int(i)] = {uri.Backup, std::chrono::seconds(uri.BackupAfter)};
    }
    return backups;
}

// The paper's width of each printer the URIs name, for the pictures of the document history.
std::vector<int> PaperWidths(const std::vector<app::TPrinterUri>& uris) {
    // The widths keep the URIs' order, so entry i belongs to printer i. The list is empty when the
    // virtual or system printers are used.
    std::vector<int> widths;
    for (const app::TPrinterUri& uri : uris) {
        widths.push_back(uri.Width);
    }
    return widths;
}

// Chooses the backend. Any URIs give one device each, whose warnings are logged to stderr. With no
// URIs, --printers gives virtual printers in that directory, and otherwise the system's print
// queues are used.
std::unique_ptr<app::TPrinterBackend> PrintersFrom(const app::TCommandLine& line,
                                                   const std::vector<app::TPrinterUri>& uris) {
    if (!uris.empty()) {
        std::vector<std::unique_ptr<app::TPrinterDevice>> devices;
        for (const app::TPrinterUri& uri : uris) {
            devices.push_back(app::MakePrinterDevice(uri, [](const QString& warning) {
                app::LogLine(std::cerr, app::TLogPriority::Warning, warning);
            }));
        }
        return std::make_unique<app::TUriPrinters>(std::move(devices));
    }
    if (line.Options.contains("--printers")) {
        return std::make_unique<app::TVirtualPrinters>(
            QString::fromStdString(line.Options.at("--printers")));
    }
    return std::make_unique<app::TSystemPrinters>();
}

// Builds the service's parts in the order they depend on each other and runs the event loop. It
// returns exec's result, or 1 from ReportStartFailure when building the window or preparing the
// store throws. EUsage and EConfigFile raised in the settings steps propagate to main.
int RunService(const app::TCommandLine& line, int argc, char** argv) {
    const app::TConfigFile file =
        app::LoadConfigFile(line, [](const char* name) { return qEnvironmentVariable(name); });
    // Warnings about a password exposed in the file or through its password file are only logged
    // and do not stop the start.
    for (const std::optional<QString>& warning :
         {app::ExposedPasswordWarning(file),
          app::ExposedPasswordFileWarning(app::PasswordFileInUse(line, file))}) {
        if (warning) {
            app::LogLine(std::cerr, app::TLogPriority::Warning, *warning);
        }
    }
    // Settings, printer URIs and status page are all parsed before QApplication exists, so a usage
    // or configuration error ends the program before any Qt platform is loaded.
    const app::TServiceSettings settings = SettingsFrom(line, file);
    const std::vector<app::TPrinterUri> uris = PrinterUris(line, file);
    const app::TStatusPageSettings statusPage = StatusPageSettings(line, file);
    // This must come before QApplication is constructed, because Qt reads QT_QPA_PLATFORM at that
    // point.
    const bool platformChosen = ChoosePlatform();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vx26"));
    const app::TTerminationSignals termination;
    // The line is logged only when the fallback list was set here and Qt ended on a screenless
    // platform. A user-chosen offscreen platform logs nothing.
    if (platformChosen && !HasScreen()) {
        app::LogLine(std::cerr, app::TLogPriority::Info,
                     QStringLiteral("no display: running without a window; errors go to this "
                                    "log only"));
    }
    const QString stateDirectory =
        app::StateDirectory([](const char* name) { return qEnvironmentVariable(name); });
    // The history file's path comes from the state directory and the connection settings. Problems
    // with the history file are logged as warnings rather than raised.
    app::TDocumentHistory history(app::DocumentHistoryPath(stateDirectory, settings),
                                  [](const QString& warning) {
                                      app::LogLine(std::cerr, app::TLogPriority::Warning, warning);
                                  });
    // What became of each document, and which copy prints the queue, is kept in the database,
    // for every copy of the service to see.
    app::TDatabaseDeliveryStore store(settings, app::CopyName(),
                                      [](app::TLogPriority priority, const QString& text) {
                                          app::LogLine(std::cerr, priority, text);
                                      });
    app::TServiceStatus status;
    // From the inside out: the chosen backend, logged to stderr, recorded into the history with
    // each printer's paper width, and observed into the status.
    auto observed = std::make_unique<app::TObservedPrinters>(
        std::make_unique<app::THistoryPrinters>(
            std::make_unique<app::TLoggedPrinters>(PrintersFrom(line, uris), std::cerr), history,
            PaperWidths(uris)),
        status);
    // The reference is taken before ownership moves into the delivery layer. It stays valid
    // because moving a unique_ptr keeps the object's address, and the object stays owned by
    // printer until RunService returns.
    const app::TObservedPrinters& reported = *observed;
    auto printers = std::make_unique<app::TDeliveringPrinters>(
        std::move(observed), store, app::TDeliverySettings{BackupsFrom(uris)});
    // The delivery reference is valid for the same reason, and the callbacks and timer below reach
    // the delivery layer through it.
    app::TDeliveringPrinters& delivery = *printers;
    app::TPrinter printer(std::move(printers));
    // ProcessEvents lets Qt handle pending events whenever the printer calls it.
    printer.ProcessEvents = [] { QCoreApplication::processEvents(); };

    // Message boxes are offered only when there is a screen. Otherwise the factory is null and
    // errors reach stderr only.
    app::TErrorReport report(std::cerr, HasScreen() ? app::MakeMessageBox : nullptr);
    QTimer flushRepeats;
    QObject::connect(&flushRepeats, &QTimer::timeout, [&] { report.Flush(); });
    // report.Flush runs every 60000 ms for as long as the event loop runs.
    flushRepeats.start(60000);
    // Each reported error also becomes the status's latest error. This one callback is handed to
    // the window and to the history window.
    const auto reportError = [&](const std::exception& error) {
        report.Report(error);
        status.Error(QString::fromUtf8(error.what()));
    };
    // Declared outside the try, so the window and the server notice live until exec returns rather
    // than only within the block.
    std::unique_ptr<app::TForm1> form;
    std::unique_ptr<app::TServerNotice> serverNotice;
    const app::TTrayText trayText = app::TTrayText::OfSession();
    try {
        form = std::make_unique<app::TForm1>(settings, printer, delivery, reportError);
        serverNotice =
            std::make_unique<app::TServerNotice>(*form, form->TrayIcon1, std::cerr, trayText);
        // The callback dereferences serverNotice, so it is registered only after serverNotice has
        // been set.
        store.OnServerChanged([&](const QString& server) { serverNotice->Tell(server); });
        // Prepare runs inside the try, so a store that cannot be prepared ends the start through
        // ReportStartFailure.
        store.Prepare();
    } catch (const std::exception& error) {
        return ReportStartFailure(error);
    }
    // Past the try, form is known to be set. The window signals here that the database is back,
    // and the report then ends its outage.
    form->DatabaseBack = [&] { report.OutageOver(); };
    app::THistoryWindow historyWindow(history, printer, reportError);
    historyWindow.AddToPanel(*form->GroupBox2);
    app::TPrinterNotices notices(*form, form->TrayIcon1, std::cerr, nullptr, trayText);
    // Printer notices from the delivery layer are shown through the window's tray icon and logged
    // to stderr.
    delivery.Notify = [&](const app::TPrinterNotice& notice) { notices.Tell(notice); };
    // Called from the senders' threads too: the log and the status take lines from any thread.
    delivery.Log = [&status](app::TLogPriority priority, const QString& text) {
        app::LogLine(std::cerr, priority, text);
        if (priority == app::TLogPriority::Error) {
            status.Error(text);
        }
    };
    // Each marked job is passed to the status by its id and type.
    delivery.Marked = [&status](const app::TJobIdentity& job) {
        status.JobMarked(job.Id, job.Type);
    };
    // What the senders did is taken in every second on this thread: the history of what came
    // out, the notices of printers down and back.
    QTimer senders;
    // delivery.Poll runs every 1000 ms on the main thread.
    QObject::connect(&senders, &QTimer::timeout, [&] { delivery.Poll(); });
    senders.start(1000);
    // The status service reads the printers through a lambda at each read, combining what the
    // delivery layer knows with what the observed layer saw. It also reports to the service
    // manager and logs to stderr.
    app::TStatusService statusService(
        status, [&] { return app::ReadPrinters(delivery, reported); }, history,
        app::TServiceNotifier(platform::NotifyServiceManager, platform::WatchdogTimeout()),
        [](app::TLogPriority priority, const QString& text) {
            app::LogLine(std::cerr, priority, text);
        });
    // This is wired only after statusService exists, because each queue check calls its Refresh.
    TellStatusOfTheQueue(*form, delivery, status, statusService);
    statusService.Serve(statusPage);
    // The queue's lease is renewed every few seconds, however far apart the queue checks are and
    // however long a job keeps the window busy.
    store.RenewInBackground();
    form->ShowAtStart();
    app::LogLine(std::cerr, app::TLogPriority::Info,
                 QStringLiteral("started; polling the print queue"));
    // Runs until the application quits. The locals are then destroyed in the reverse order of
    // their creation.
    return application.exec();
}

// Qt's own messages in the journal carry a priority like the service's lines.
void LogQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Critical and fatal messages map to Error and warnings to Warning. Every other type,
    // including debug and info, maps to Info.
    const app::TLogPriority priority = type == QtCriticalMsg || type == QtFatalMsg
                                           ? app::TLogPriority::Error
                                       : type == QtWarningMsg ? app::TLogPriority::Warning
                                                              : app::TLogPriority::Info;
    app::LogLine(std::cerr, priority, text);
}

}  // namespace

int main(int argc, char** argv) {
    // Journal-style lines and the Qt message handler are set only when stderr is connected to the
    // journal; otherwise Qt's default handler stays.
    if (platform::IsJournalStream(STDERR_FILENO)) {
        app::SetJournalLog(true);
        qInstallMessageHandler(LogQtMessage);
    }
    app::ProtectSecrets();
    // The password argument is taken before argv is copied, so args holds what
    // HidePasswordArguments left behind. The secret is then handed to the parsed line.
    std::shared_ptr<const platform::TSecret> password = app::HidePasswordArguments(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // The first list names the options that take a value and the second the switches.
        // --printer may repeat and ends up in line.Repeated.
        app::TCommandLine line = app::TCommandLine::Parse(
            args,
            {"--server", "--port", "--user", "--password", "--database", "--command-timeout",
             "--config", "--printer", "--printers", "--socket", "--password-file", "--tls",
             "--tls-ca", "--tls-cert", "--tls-key", "--server-public-key", "--status",
             "--status-token-file", "--status-down-after"},
            {"--literal-reads", "--get-server-public-key", "--enable-cleartext-password"});
        line.PasswordArgument = std::move(password);
        // Positional arguments are refused, and the error names the first one.
        if (!line.Arguments.empty()) {
            throw app::EUsage("unexpected argument " + line.Arguments.front());
        }
        // Help is checked after the positional arguments, so "vx26 extra --help" is still a usage
        // error.
        if (line.Help) {
            std::cout << Usage;
            return 0;
        }
        // argc and argv go on unchanged to QApplication inside RunService.
        return RunService(line, argc, argv);
    } catch (const app::EUsage& error) {
        std::cerr << "vx26: " << error.what() << "\nTry 'vx26 --help'.\n";
        return 1;
    } catch (const app::EConfigFile& error) {
        std::cerr << "vx26: " << error.what() << '\n';
        return 1;
    }
}
