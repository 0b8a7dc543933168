#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>

#include "app/printing/printer.h"

namespace app {

// A document as one of the printers got it.
struct THistoryEntry {
    // Numbered on from the first document the history kept, across restarts.
    std::int64_t Number = 0;
    QDateTime Time;
    // The printer's index in the list and its own name (its URI, queue or directory): after a
    // restart with another list the name still says which printer it was.
    int Printer = 0;
    QString PrinterName;
    // The paper's width in dots, as the printer's raster image has it.
    int Width = 576;
    TPrintDocument Document;
};

// The last documents printed, newest last, kept in a file so that a copy can be printed after a
// restart too. The file is written anew after each document: a crash while it is written leaves
// the history before it. A file that cannot be read, or entries that are damaged, are left out
// and said so; the history is never a reason not to print.
class TDocumentHistory {
public:
    static constexpr std::size_t Capacity = 50;

    // Reads what path holds; warn hears of what could not be read or written.
    TDocumentHistory(QString path, std::function<void(const QString&)> warn);

    const QString& Path() const noexcept { return FPath; }
    // Oldest first.
    const std::deque<THistoryEntry>& Entries() const noexcept { return FEntries; }
    // The entry of that number; nullptr when the history no longer holds it.
    const THistoryEntry* Find(std::int64_t number) const;

    // Keeps the document, numbered on, the oldest going beyond Capacity, and writes the file.
    // A file that cannot be written is told to warn once until it can be again; the entry stays.
    void Add(THistoryEntry entry);

    // Told after each Add.
    std::function<void()> Changed;

private:
    void Load();
    void Save();

    QString FPath;
    std::function<void(const QString&)> FWarn;
    std::deque<THistoryEntry> FEntries;
    // Each entry's line of the file, so that writing the file anew costs no more than writing.
    std::deque<QByteArray> FLines;
    std::int64_t FLastNumber = 0;
    bool FWriteFailing = false;
};

// The name the history and its window give a kind of document.
QString DocumentKindName(TDocumentKind kind);

}  // namespace app
