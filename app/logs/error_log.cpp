#include "app/logs/error_log.h"

#include <mutex>
#include <string>

namespace app {

namespace {

bool JournalLog = false;

// One line an entry: the client's errors put their detail on a line of its own.
QString OneLine(const QString& text) {
    QString line = text.trimmed();
    line.replace(QLatin1String("\r\n"), QLatin1String(" "))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

}  // namespace

TErrorLog::TErrorLog(std::ostream& log, std::function<QDateTime()> now)
    : FLog(log), FNow(now ? std::move(now) : [] { return QDateTime::currentDateTime(); }) {}

TErrorLog::~TErrorLog() {
    EndRepeats();
}

void TErrorLog::EndRepeats() {
    const QDateTime now = FNow();
    for (const auto& [line, repeat] : FRepeats) {
        WriteCount(line, repeat, now);
    }
    FRepeats.clear();
}

void TErrorLog::Write(const QString& text) {
    Flush();
    const QDateTime now = FNow();
    const QString line = OneLine(text);
    const auto found = FRepeats.find(line);
    if (found == FRepeats.end()) {
        LogLine(FLog, TLogPriority::Error, line, now);
        FRepeats.emplace(line, TRepeat{0, now, now});
        return;
    }
    TRepeat& repeat = found->second;
    ++repeat.Count;
    repeat.Last = now;
    if (repeat.Written.secsTo(now) >= SummarySeconds) {
        WriteCount(line, repeat, now);
        repeat.Count = 0;
        repeat.Written = now;
    }
}

void TErrorLog::Flush() {
    const QDateTime now = FNow();
    for (auto entry = FRepeats.begin(); entry != FRepeats.end();) {
        if (entry->second.Last.secsTo(now) < QuietSeconds) {
            ++entry;
            continue;
        }
        WriteCount(entry->first, entry->second, now);
        entry = FRepeats.erase(entry);
    }
}

void TErrorLog::WriteCount(const QString& line, const TRepeat& repeat, const QDateTime& now) {
    if (repeat.Count == 0) {
        return;
    }
    LogLine(FLog, TLogPriority::Error,
            QStringLiteral("%1 (repeated %2 %3 since %4)")
                .arg(line)
                .arg(repeat.Count)
                .arg(repeat.Count == 1 ? QStringLiteral("time") : QStringLiteral("times"))
                .arg(repeat.Written.toString(QStringLiteral("hh:mm:ss"))),
            now);
}

void SetJournalLog(bool journal) {
    JournalLog = journal;
}

void LogLine(std::ostream& log, TLogPriority priority, const QString& text, const QDateTime& at) {
    std::string line;
    if (JournalLog) {
        line += '<';
        line += std::to_string(int(priority));
        line += '>';
    } else {
        line += at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
        line += " vx26: ";
    }
    line += OneLine(text).toStdString();
    line += '\n';
    // Whole lines, whichever thread writes: the printers' senders log beside the window.
    static std::mutex lines;
    const std::lock_guard lock(lines);
    log << line << std::flush;
}

void LogLine(std::ostream& log, TLogPriority priority, const QString& text) {
    LogLine(log, priority, text, QDateTime::currentDateTime());
}

}  // namespace app
