#include "app/settings/secrets.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <string_view>

namespace app {

void HidePasswordArguments(int argc, char** argv) {
    constexpr std::string_view option = "--password";
    auto blank = [](char* value) { std::memset(value, 'x', std::strlen(value)); };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == option && i + 1 < argc) {
            blank(argv[++i]);
        } else if (argument.starts_with(option) && argument.size() > option.size() &&
                   argument[option.size()] == '=') {
            blank(argv[i] + option.size() + 1);
        }
    }
}

platform::String ReadPasswordFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EConfigFile(QStringLiteral("%1: cannot read the password file (%2)")
                              .arg(path, file.errorString())
                              .toStdString());
    }
    QByteArray line = file.readLine();
    if (line.endsWith('\n')) {
        line.chop(1);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    return QString::fromUtf8(line).toStdU16String();
}

bool ReadableByOthers(const QString& path) {
    return QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

std::optional<QString> ExposedPasswordWarning(const TConfigFile& file) {
    if (!file.Password || file.Password->isEmpty() || !ReadableByOthers(file.Path)) {
        return std::nullopt;
    }
    return QStringLiteral(
               "%1 holds a password that other users of this machine can read; make "
               "the file private: chmod 600 %1")
        .arg(file.Path);
}

}  // namespace app
