/*
 * Writes files so that a crash or power cut never leaves half of one. Directories are made for
 * this user only. Content goes to a sibling file that is synced before it is renamed over the
 * target, and the directory is synced last so the rename itself lasts. Both functions return an
 * errno value instead of throwing, with 0 for success.
 */
#include "app/state/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>

namespace app {

namespace {

// Writes all of data to the descriptor; false with errno set when it cannot.
bool WriteAll(int descriptor, const QByteArray& data) {
    // A write may take only part of the data, so the loop resumes after what went and retries a
    // call cut short by a signal.
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t n =
            ::write(descriptor, data.constData() + written, std::size_t(data.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += n;
    }
    return true;
}

// Syncs the directory that holds file: a file made or renamed there survives a power cut only
// then. False with errno set when it cannot.
bool SyncDirectoryOf(const QString& file) {
    const int directory =
        ::open(QFileInfo(file).absolutePath().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (directory < 0) {
        return false;
    }
    const bool synced = ::fsync(directory) == 0;
    ::close(directory);
    return synced;
}

}  // namespace

int MakePrivateDirectories(const QString& directory) {
    const QByteArray path = QDir::cleanPath(QDir(directory).absolutePath()).toLocal8Bit();
    // Walks each prefix of the absolute path, starting past the leading slash: /a/b makes /a, then
    // /a/b. A directory that already exists keeps its own mode.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash < 0) {
            break;
        }
    }
    // EEXIST also covers a plain file in the way, so the whole path is checked to be a directory.
    struct stat status {};
    if (::stat(path.constData(), &status) != 0) {
        return errno;
    }
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

int ReplaceFile(const QString& path, const QByteArray& content) {
    const QByteArray temporary = (path + QStringLiteral(".new")).toLocal8Bit();
    // A .new file left by an earlier crash is truncated and reused.
    const int file = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) {
        return errno;
    }
    if (!WriteAll(file, content) || ::fsync(file) != 0) {
        // errno is saved before close and unlink, which may change it.
        const int error = errno;
        ::close(file);
        ::unlink(temporary.constData());
        return error;
    }
    ::close(file);
    if (::rename(temporary.constData(), path.toLocal8Bit().constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return error;
    }
    return SyncDirectoryOf(path) ? 0 : errno;
}

}  // namespace app
