#pragma once

#include <sys/types.h>

#include <QString>
#include <map>
#include <set>
#include <tuple>

#include "platform/exceptions.h"

namespace app {

// A document of a print job: the job's id, the document's place among those the job prints (from
// 0, in the order the job's routine ends them) and the printer it is meant for.
struct TDocumentKey {
    QString Job;
    int Position = 0;
    QString Printer;

    bool operator==(const TDocumentKey&) const = default;
    bool operator<(const TDocumentKey& other) const {
        return std::tie(Job, Position, Printer) <
               std::tie(other.Job, other.Position, other.Printer);
    }
};

// The record cannot be read or written; the message names the file and the reason.
class EDeliveryRecord : public platform::Exception {
public:
    using Exception::Exception;
};

// Which documents of the pending jobs have come out, kept in a file so that a job tried again
// after a printer's failure, a crash or a power cut prints only what did not. Each entry is
// written and synced before printing goes on. The file is a list of lines, each with its own
// checksum: a line a crash cut short, or one damaged, is read as absent, never as an error.
//
// Only the copy of the service that prints the queue writes the record; another copy on the
// same machine that takes over reads what the first wrote (Refresh).
class TDeliveryRecord {
public:
    // Nothing is read until the record is first used.
    explicit TDeliveryRecord(QString path);

    const QString& Path() const noexcept { return FPath; }

    // Reads the file again when another process wrote it since this one last read or wrote it.
    // Raises EDeliveryRecord when it cannot be read.
    void Refresh();

    // Whether the printer confirmed the document.
    bool Delivered(const TDocumentKey& key);
    // Whether a try of the document may have put part or all of it on paper without a
    // confirmation: the copy printed next must say it is a repeat.
    bool Uncertain(const TDocumentKey& key);
    // How many tries of the document ended uncertain: announced, never confirmed nor known to
    // have put nothing on paper (a try still unresolved counts, as after a crash).
    int UncertainTries(const TDocumentKey& key);

    // The document's bytes are about to go out: until Confirm or NotPrinted follows, the
    // document counts as one that may have come out (also after a crash).
    void Sending(const TDocumentKey& key);
    // The try that Sending announced put nothing on paper.
    void NotPrinted(const TDocumentKey& key);
    // The printer confirmed the document.
    void Confirm(const TDocumentKey& key);
    // Forgets the job's documents: it is marked printed, or no longer pending.
    void Drop(const QString& job);
    // The jobs the record holds documents of.
    std::set<QString> Jobs();

private:
    struct TState {
        bool Confirmed = false;
        // Tries that may have printed: announced and never resolved, before the last.
        int Uncertain = 0;
        // The last try announced and not resolved yet.
        bool Sending = false;
    };
    // What the file looked like when this process last read or wrote it.
    struct TFileMark {
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = -1;

        bool operator==(const TFileMark&) const = default;
    };

    void Load();
    void Apply(char operation, const TDocumentKey& key);
    void Append(char operation, const TDocumentKey& key);
    // Writes the entries still needed to a new file that replaces the old one.
    void Compact();
    TFileMark CurrentMark() const;
    [[noreturn]] void Fail(const char* what, int error) const;

    QString FPath;
    bool FLoaded = false;
    std::map<TDocumentKey, TState> FStates;
    TFileMark FMark;
    // The file does not end with a line break (a line cut short): the next entry starts a line
    // of its own.
    bool FOpenLine = false;
    // Lines in the file, for telling when it is worth compacting.
    int FLines = 0;
};

}  // namespace app
