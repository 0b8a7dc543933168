/*
 * Reads secrets from files and from the command line into platform::TSecret buffers, and words the
 * warnings for files holding a secret that other users may read. TFileHandle ties each open
 * descriptor to a scope and turns every read or open failure into an EConfigFile through
 * CannotRead. ReadSecretFile and ReadPasswordFile read one byte past their limit, so the byte
 * count alone tells an oversized file apart. ExposedPasswordWarning, ExposedPasswordFileWarning
 * and ExposedSecretFileWarning share ExposedWarning, so their messages differ only in path and
 * wording.
 */
#include "app/settings/secrets.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace app {

namespace {

// Longer than any password: a first line this long is not one.
constexpr std::size_t MaxPasswordLength = 4096;

// Builds "FILE: cannot read the WHAT (reason)"; the caller passes errno at once, before other
// calls can change it.
[[noreturn]] void CannotRead(const QString& path, const char* what, int error) {
    throw EConfigFile(QStringLiteral("%1: cannot read the %2 (%3)")
                          .arg(path, QLatin1String(what), QString::fromLocal8Bit(strerror(error)))
                          .toStdString());
}

// An open file descriptor, closed when it goes.
class TFileHandle {
public:
    // A failed open throws from the constructor, so the destructor never runs and never closes -1.
    TFileHandle(const QString& path, const char* what) : FPath(path), FWhat(what) {
        FDescriptor = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (FDescriptor < 0) {
            CannotRead(path, what, errno);
        }
    }
    ~TFileHandle() { close(FDescriptor); }

    // Without copies, each descriptor is closed exactly once.
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;

    // Reads into the span until it is full or the file ends; returns the bytes read.
    std::size_t Read(std::span<std::uint8_t> into) const {
        std::size_t done = 0;
        // read may return fewer bytes than asked, so the loop goes on until the span is full or
        // read reports the end.
        while (done < into.size()) {
            const ssize_t n = read(FDescriptor, into.data() + done, into.size() - done);
            // An interrupted read is retried rather than taken as a failure.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                CannotRead(FPath, FWhat, errno);
            }
            if (n == 0) {
                break;
            }
            done += std::size_t(n);
        }
        return done;
    }

private:
    QString FPath;
    // Kept as a pointer, so the text it points to must outlive the handle.
    const char* FWhat;
    int FDescriptor = -1;
};

}  // namespace

void ProtectSecrets() {
    // Both the soft and the hard core limit are set to 0, so an unprivileged process cannot raise
    // them again.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

std::shared_ptr<const platform::TSecret> HidePasswordArguments(int argc, char** argv) {
    constexpr std::string_view option = "--password";
    std::vector<char*> values;
    // Starts at 1 to skip the program name; "--password VALUE" takes the next argument, which is
    // then not scanned as an option.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == option && i + 1 < argc) {
            values.push_back(argv[++i]);
        } else if (argument.starts_with(option) && argument.size() > option.size() &&
                   argument[option.size()] == '=') {
            // Points past '=', so only the value is hidden: "--password=abc" becomes
            // "--password=xxx".
            values.push_back(argv[i] + option.size() + 1);
        }
    }
    if (values.empty()) {
        return nullptr;
    }
    // The last one counts, as for every option.
    auto password = std::make_shared<const platform::TSecret>(std::string_view(values.back()));
    // The secret is made before this loop, since afterwards the values are only 'x's; each keeps
    // its length.
    for (char* value : values) {
        std::memset(value, 'x', std::strlen(value));
    }
    return password;
}

platform::TSecret ReadSecretFile(const QString& path, std::size_t limit, const char* what) {
    const TFileHandle file(path, what);
    // One byte more than the limit: with limit 100, a 150-byte file fills 101 bytes and is
    // rejected, while a 100-byte file reads 100.
    platform::TSecret contents(limit + 1);
    const std::size_t length = file.Read(contents.Bytes());
    if (length > limit) {
        throw EConfigFile(QStringLiteral("%1: the %2 is larger than %3 bytes")
                              .arg(path, QLatin1String(what))
                              .arg(limit)
                              .toStdString());
    }
    contents.Truncate(length);
    return contents;
}

std::shared_ptr<const platform::TSecret> ReadPasswordFile(const QString& path) {
    const TFileHandle file(path, "password file");
    platform::TSecret password(MaxPasswordLength + 1);
    const std::size_t length = file.Read(password.Bytes());
    // Looks only at the bytes read, so a first line ending within the buffer is accepted even when
    // the file goes on.
    std::size_t end = password.View().substr(0, length).find('\n');
    if (end == std::string_view::npos) {
        if (length > MaxPasswordLength) {
            throw EConfigFile(QStringLiteral("%1: the first line of the password file is longer "
                                             "than %2 bytes")
                                  .arg(path)
                                  .arg(MaxPasswordLength)
                                  .toStdString());
        }
        end = length;
    }
    // Drops the carriage return of a CRLF line: "pw\r\n" gives end 3, then 2, so the password is
    // "pw".
    if (end > 0 && password.View()[end - 1] == '\r') {
        --end;
    }
    password.Truncate(end);
    return std::make_shared<const platform::TSecret>(std::move(password));
}

bool ReadableByOthers(const QString& path) {
    return QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

namespace {

QString ExposedWarning(const QString& path, const char* what) {
    return QStringLiteral(
               "%1 holds %2 that other users of this machine can read; make the file private: "
               "chmod 600 %1")
        .arg(path, QLatin1String(what));
}

constexpr const char* Password = "a password";

}  // namespace

std::optional<QString> ExposedPasswordWarning(const TConfigFile& file) {
    // An absent or empty password gives no warning, whatever the file's permissions.
    if (!file.Password || file.Password->Empty() || !ReadableByOthers(file.Path)) {
        return std::nullopt;
    }
    return ExposedWarning(file.Path, Password);
}

std::optional<QString> ExposedPasswordFileWarning(const std::optional<QString>& passwordFile) {
    return passwordFile ? ExposedSecretFileWarning(*passwordFile, Password) : std::nullopt;
}

std::optional<QString> ExposedSecretFileWarning(const QString& path, const char* what) {
    // A missing file gives no warning here; reading it reports that.
    if (!QFileInfo::exists(path) || !ReadableByOthers(path)) {
        return std::nullopt;
    }
    return ExposedWarning(path, what);
}

}  // namespace app
