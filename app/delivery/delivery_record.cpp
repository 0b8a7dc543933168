/*
 * Keeps an append-only, per-line checksummed log of delivery attempts for each document in a local
 * file, and rebuilds each document's state from it. Load replays every valid line through Apply
 * into FStates, and Append runs the same Apply after each synced write, so memory and file agree.
 * The file's device, inode and size (FMark) tell Refresh whether another process wrote it. Drop
 * forgets a job by appending a drop line, and once the file has grown well past the live state,
 * Compact rewrites it with the fewest lines that replay to the same state.
 */
#include "app/delivery/delivery_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "app/state/durable_file.h"
#include "platform/system_error_text.h"

namespace app {

namespace {

// The entries of the file, one a line: "CRC OPERATION JOB POSITION PRINTER", the job and the
// printer percent-encoded, CRC the CRC-32 of the rest of the line in 8 hex digits. A drop is
// "CRC D JOB".
constexpr char EntrySending = 'S';
constexpr char EntryNotPrinted = 'N';
constexpr char EntryConfirmed = 'C';
constexpr char EntryDropped = 'D';

// Longer lines are none of ours.
constexpr qsizetype MaxLine = 4096;
// A file this many lines long, four times as many as still matter, is written anew.
constexpr int CompactAfterLines = 64;

// zlib CRC-32 seeded with 0, in lowercase hex padded to 8 digits. ParseLine compares it byte for
// byte with the line's first 8 characters.
QByteArray Checksum(const QByteArray& body) {
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
    return QByteArray::number(qulonglong(crc), 16).rightJustified(8, '0');
}

// Example: Line('S', {"42", 3, "BAR"}) gives the body "S 42 3 BAR" and the line "<crc> S 42 3
// BAR\n". Percent-encoding turns spaces in the job or printer into %20, so splitting on spaces
// stays unambiguous.
QByteArray Line(char operation, const TDocumentKey& key) {
    QByteArray body(1, operation);
    body += ' ' + QUrl::toPercentEncoding(key.Job);
    if (operation != EntryDropped) {
        body += ' ' + QByteArray::number(key.Position) + ' ' + QUrl::toPercentEncoding(key.Printer);
    }
    return Checksum(body) + ' ' + body + '\n';
}

// The entry of one line without its line break; false for anything damaged or foreign.
bool ParseLine(const QByteArray& line, char& operation, TDocumentKey& key) {
    // The shortest valid line is a drop of a one-character job: 8 CRC digits, a space, "D", a
    // space and the job, 12 bytes.
    if (line.size() > MaxLine || line.size() < 12 || line[8] != ' ') {
        return false;
    }
    const QByteArray body = line.mid(9);
    // A line cut short or damaged fails the checksum here and is ignored, not treated as an error.
    if (Checksum(body) != line.left(8)) {
        return false;
    }
    const QList<QByteArray> fields = body.split(' ');
    if (fields[0].size() != 1) {
        return false;
    }
    operation = fields[0][0];
    if (operation == EntryDropped) {
        key = {QUrl::fromPercentEncoding(fields.value(1)), 0, {}};
        return fields.size() == 2;
    }
    bool number = false;
    // Other entries need exactly four fields, a numeric position and one of the three known
    // letters.
    key = {QUrl::fromPercentEncoding(fields.value(1)), fields.value(2).toInt(&number),
           QUrl::fromPercentEncoding(fields.value(3))};
    return fields.size() == 4 && number &&
           (operation == EntrySending || operation == EntryNotPrinted ||
            operation == EntryConfirmed);
}

}  // namespace

TDeliveryRecord::TDeliveryRecord(QString path) : FPath(std::move(path)) {}

void TDeliveryRecord::Fail(const char* what, int error) const {
    std::string message = "cannot ";
    message += what;
    message += " the delivery record ";
    message += FPath.toStdString();
    message += ": ";
    message += platform::SystemErrorText(error);
    throw EDeliveryRecord(message);
}

// A missing file gives the default mark with Size -1, which Append takes to mean the file must be
// created.
TDeliveryRecord::TFileMark TDeliveryRecord::CurrentMark() const {
    struct stat status {};
    if (::stat(FPath.toLocal8Bit().constData(), &status) != 0) {
        if (errno != ENOENT) {
            Fail("read", errno);
        }
        return {};
    }
    return {status.st_dev, status.st_ino, status.st_size};
}

void TDeliveryRecord::Refresh() {
    // Another process appending changes the size, and Compact's replacement changes the inode, so
    // either one triggers a reload.
    if (!FLoaded || CurrentMark() != FMark) {
        Load();
    }
}

void TDeliveryRecord::Load() {
    // State is rebuilt from nothing, so lines are replayed in file order exactly as Append applied
    // them.
    FStates.clear();
    FLines = 0;
    FOpenLine = false;
    const int file = ::open(FPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        if (errno != ENOENT) {
            Fail("read", errno);
        }
        FMark = {};
        FLoaded = true;
        return;
    }
    QByteArray content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(file);
            Fail("read", error);
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, n);
    }
    struct stat status {};
    ::fstat(file, &status);
    ::close(file);
    // The mark comes from the descriptor just read, so it describes that file even if the path was
    // replaced meanwhile.
    FMark = {status.st_dev, status.st_ino, status.st_size};
    // A last line without its line break counts if it is whole: only the break was lost.
    for (qsizetype start = 0; start < content.size();) {
        qsizetype end = content.indexOf('\n', start);
        // Only a final piece with no '\n' sets FOpenLine: "A\nB" gives two lines and FOpenLine
        // true, while "A\nB\n" leaves it false.
        FOpenLine = end < 0;
        if (FOpenLine) {
            end = content.size();
        }
        char operation = 0;
        TDocumentKey key;
        if (ParseLine(content.mid(start, end - start), operation, key)) {
            Apply(operation, key);
        }
        // Invalid lines count too, because they take space that compaction reclaims.
        ++FLines;
        start = end + 1;
    }
    FLoaded = true;
}

void TDeliveryRecord::Apply(char operation, const TDocumentKey& key) {
    if (operation == EntryDropped) {
        std::erase_if(FStates, [&](const auto& entry) { return entry.first.Job == key.Job; });
        return;
    }
    TState& state = FStates[key];
    switch (operation) {
        case EntrySending:
            // A second Sending with no resolution in between counts the earlier try as uncertain.
            // S,S,N gives Uncertain 1 and Sending false, so UncertainTries is 1. S,S gives 1 and
            // true, so UncertainTries is 2.
            state.Uncertain += state.Sending ? 1 : 0;
            state.Sending = true;
            break;
        case EntryNotPrinted:
            state.Sending = false;
            break;
        case EntryConfirmed:
            state.Confirmed = true;
            state.Sending = false;
            break;
    }
}

void TDeliveryRecord::Append(char operation, const TDocumentKey& key) {
    if (!FLoaded) {
        Load();
    }
    // A new file needs private directories first and a directory sync after the write, so that the
    // file itself survives a power cut.
    const bool created = FMark.Size < 0;
    if (created) {
        if (const int error = MakePrivateDirectories(QFileInfo(FPath).absolutePath()); error != 0) {
            Fail("create the directory of", error);
        }
    }
    const int file =
        ::open(FPath.toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) {
        Fail("write", errno);
    }
    // A leading line break keeps the new entry from being glued to a cut-off last line, which
    // would make both fail their checksums.
    const QByteArray line = (FOpenLine ? QByteArray("\n") : QByteArray()) + Line(operation, key);
    // The entry counts in memory only after fdatasync has put it on disk.
    if (!WriteAll(file, line) || ::fdatasync(file) != 0) {
        const int error = errno;
        ::close(file);
        Fail("write", error);
    }
    struct stat status {};
    ::fstat(file, &status);
    ::close(file);
    if (created && !SyncDirectoryOf(FPath)) {
        Fail("write", errno);
    }
    // The mark is taken from this process's own write, so Refresh does not reload for it.
    FMark = {status.st_dev, status.st_ino, status.st_size};
    FOpenLine = false;
    FLines += 1;
    Apply(operation, key);
}

void TDeliveryRecord::Compact() {
    QByteArray content;
    int lines = 0;
    for (const auto& [key, state] : FStates) {
        // The entries that give the same state when read back.
        std::vector<char> entries;
        if (state.Confirmed) {
            entries = {EntryConfirmed};
        } else if (state.Uncertain > 0 || state.Sending) {
            // Each announcement after an unresolved one counts a try that ended uncertain.
            entries.assign(std::size_t(state.Uncertain) + 1, EntrySending);
            if (!state.Sending) {
                entries.push_back(EntryNotPrinted);
            }
        }
        for (char operation : entries) {
            content += Line(operation, key);
            ++lines;
        }
    }
    if (const int error = ReplaceFile(FPath, content); error != 0) {
        Fail("write", error);
    }
    // The file was replaced, so the mark is read again from the path.
    FMark = CurrentMark();
    FLines = lines;
    FOpenLine = false;
}

bool TDeliveryRecord::Delivered(const TDocumentKey& key) {
    if (!FLoaded) {
        Load();
    }
    const auto found = FStates.find(key);
    return found != FStates.end() && found->second.Confirmed;
}

bool TDeliveryRecord::Uncertain(const TDocumentKey& key) {
    if (!FLoaded) {
        Load();
    }
    const auto found = FStates.find(key);
    return found != FStates.end() && (found->second.Uncertain > 0 || found->second.Sending);
}

int TDeliveryRecord::UncertainTries(const TDocumentKey& key) {
    if (!FLoaded) {
        Load();
    }
    const auto found = FStates.find(key);
    if (found == FStates.end() || found->second.Confirmed) {
        return 0;
    }
    // A confirmed document reports 0 tries; otherwise an unresolved last try counts as one more.
    return found->second.Uncertain + (found->second.Sending ? 1 : 0);
}

void TDeliveryRecord::Sending(const TDocumentKey& key) {
    Append(EntrySending, key);
}

void TDeliveryRecord::NotPrinted(const TDocumentKey& key) {
    Append(EntryNotPrinted, key);
}

void TDeliveryRecord::Confirm(const TDocumentKey& key) {
    Append(EntryConfirmed, key);
}

void TDeliveryRecord::Drop(const QString& job) {
    if (!FLoaded) {
        Load();
    }
    const bool held = std::any_of(FStates.begin(), FStates.end(),
                                  [&](const auto& entry) { return entry.first.Job == job; });
    // A job with no entries writes nothing, so repeated drops do not grow the file.
    if (!held) {
        return;
    }
    Append(EntryDropped, {job, 0, {}});
    // Compaction starts at 64 lines once they exceed four per live key. With 10 keys, 64 lines
    // exceed 40, so the file is compacted.
    if (FLines >= CompactAfterLines && FLines > 4 * int(FStates.size())) {
        Compact();
    }
}

std::set<QString> TDeliveryRecord::Jobs() {
    if (!FLoaded) {
        Load();
    }
    std::set<QString> jobs;
    for (const auto& [key, state] : FStates) {
        jobs.insert(key.Job);
    }
    return jobs;
}

}  // namespace app
