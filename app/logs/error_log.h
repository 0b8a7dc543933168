#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <ostream>

namespace app {

// The log of the service's errors, one stamped line an entry. An error that comes again is not
// written again but counted: a database down overnight fails every check, and a line for each
// would bury everything else. The count is written as "<error> (repeated N times since
// hh:mm:ss)" once an hour while the error goes on, and when it has not come for ten minutes
// (at the next Flush), or when the owner says the fault is over (EndRepeats); after that the
// error counts as new again.
class TErrorLog {
public:
    static constexpr qint64 SummarySeconds = 3600;
    static constexpr qint64 QuietSeconds = 600;

    explicit TErrorLog(std::ostream& log, std::function<QDateTime()> now = nullptr);
    // The counts still open are written.
    ~TErrorLog();

    TErrorLog(const TErrorLog&) = delete;
    TErrorLog& operator=(const TErrorLog&) = delete;

    void Write(const QString& text);
    // Writes the counts of the errors that have been quiet long enough, and forgets them.
    void Flush();
    // What the errors came from is over (the database answers again): the counts still open are
    // written and forgotten, so that the same error, should it come back, is logged as new.
    void EndRepeats();

private:
    struct TRepeat {
        int Count = 0;
        // When the error's last line was written, and when it last came.
        QDateTime Written;
        QDateTime Last;
    };

    void WriteCount(const QString& line, const TRepeat& repeat, const QDateTime& now);

    std::ostream& FLog;
    std::function<QDateTime()> FNow;
    std::map<QString, TRepeat> FRepeats;
};

// A log line's syslog priority.
enum class TLogPriority { Error = 3, Warning = 4, Info = 6 };

// Chooses, once at start, how log lines look. Elsewhere: "YYYY-MM-DD hh:mm:ss vx26: " and the
// text. For the journal, which stamps each line and names the program itself: the priority as
// "<N>" and the text, so that the journal files the line under it.
void SetJournalLog(bool journal);

// One line of the log: the text, its line breaks made blanks, as SetJournalLog chose.
void LogLine(std::ostream& log, TLogPriority priority, const QString& text, const QDateTime& at);
void LogLine(std::ostream& log, TLogPriority priority, const QString& text);

}  // namespace app
