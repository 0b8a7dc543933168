#include "app/status/printer_states.h"

#include <optional>

namespace app {

namespace {

// The state the words of a report or a failure's cause name; nullopt for words that name
// none. A cause may go on ("offline after printing").
std::optional<TPrinterState> Named(const QString& words) {
    static const struct {
        const char* words;
        TPrinterState state;
    } known[] = {
        {"paper near end", TPrinterState::PaperLow},
        {"paper end", TPrinterState::PaperEnd},
        {"cover open", TPrinterState::CoverOpen},
        {"offline", TPrinterState::Offline},
        // A CUPS queue paused or refusing jobs, as the queue's health words it.
        {"stopped", TPrinterState::Offline},
        {"not accepting jobs", TPrinterState::Offline},
        {"no such queue", TPrinterState::Unreachable},
        {"unreachable", TPrinterState::Unreachable},
        {"no answer", TPrinterState::Unreachable},
        {"online", TPrinterState::Ready},
        // A CUPS queue that takes jobs, as the queue's health words it.
        {"idle", TPrinterState::Ready},
        {"printing", TPrinterState::Ready},
    };
    for (const auto& entry : known) {
        if (words.startsWith(QLatin1String(entry.words))) {
            return entry.state;
        }
    }
    return std::nullopt;
}

}  // namespace

TPrinterState StateOf(const TPrinterReading& reading, bool printing, bool printedBefore) {
    if (printing) {
        return TPrinterState::Printing;
    }
    const std::optional<TPrinterState> reported = Named(reading.Reported);
    if (reading.Standing.Down) {
        if (reading.Standing.Backup) {
            return TPrinterState::OnBackup;
        }
        // A printer that is down and says it is fine is not down for the reason it names.
        for (const std::optional<TPrinterState>& state :
             {reported, Named(reading.Standing.Cause)}) {
            if (state && !TakesDocuments(*state)) {
                return *state;
            }
        }
        return TPrinterState::Unreachable;
    }
    if (reported) {
        return *reported;
    }
    return printedBefore ? TPrinterState::Ready : TPrinterState::Unknown;
}

bool TakesDocuments(TPrinterState state) {
    switch (state) {
        case TPrinterState::Unknown:
        case TPrinterState::Ready:
        case TPrinterState::Printing:
        case TPrinterState::PaperLow:
            return true;
        default:
            return false;
    }
}

QString StateName(TPrinterState state) {
    switch (state) {
        case TPrinterState::Unknown:
            return QStringLiteral("unknown");
        case TPrinterState::Ready:
            return QStringLiteral("ready");
        case TPrinterState::Printing:
            return QStringLiteral("printing");
        case TPrinterState::PaperLow:
            return QStringLiteral("paper-low");
        case TPrinterState::PaperEnd:
            return QStringLiteral("paper-end");
        case TPrinterState::CoverOpen:
            return QStringLiteral("cover-open");
        case TPrinterState::Offline:
            return QStringLiteral("offline");
        case TPrinterState::Unreachable:
            return QStringLiteral("unreachable");
        case TPrinterState::OnBackup:
            return QStringLiteral("on-backup");
    }
    return {};
}

QString StateWords(TPrinterState state) {
    if (state == TPrinterState::OnBackup) {
        return QStringLiteral("on its backup");
    }
    if (state == TPrinterState::PaperLow) {
        return QStringLiteral("paper low");
    }
    return StateName(state).replace(QLatin1Char('-'), QLatin1Char(' '));
}

}  // namespace app
