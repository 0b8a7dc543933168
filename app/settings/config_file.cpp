#include "app/settings/config_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <map>

#include "app/settings/server_list.h"

namespace app {

namespace {

const QString DatabaseSection = QStringLiteral("database");
const QString PrintersSection = QStringLiteral("printers");
const QString FileName = QStringLiteral("vx26/vx26.conf");

// The file under an XDG base directory, when that directory is usable and the file is there.
std::optional<QString> ExistingUnder(const QString& directory) {
    if (directory.isEmpty() || QDir::isRelativePath(directory)) {
        return std::nullopt;
    }
    const QString path = QDir(directory).filePath(FileName);
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    return path;
}

// Reads the values of one section of the file and checks them as they are taken.
class TSectionReader {
public:
    TSectionReader(QSettings& settings, const TConfigFile& file, const QString& section)
        : FSettings(settings), FFile(file), FSection(section) {
        FSettings.beginGroup(section);
        if (const QStringList nested = FSettings.childGroups(); !nested.isEmpty()) {
            throw EConfigFile(QStringLiteral("%1: [%2] %3/...: a key may not contain '/'")
                                  .arg(FFile.Path, section, nested.front())
                                  .toStdString());
        }
    }
    ~TSectionReader() { FSettings.endGroup(); }

    TSectionReader(const TSectionReader&) = delete;
    TSectionReader& operator=(const TSectionReader&) = delete;

    QStringList Keys() const { return FSettings.childKeys(); }

    // The key's text. QSettings reads an unquoted value with a comma as a list, and one that
    // starts with '@' may read as some other type: neither is the text that was meant, but for a
    // key whose value is a list (list), whose items are joined again.
    TConfigValue Value(const QString& key, bool list = false) const {
        const QVariant value = FSettings.value(key);
        TConfigValue result{FSection, key, value.toStringList().join(QLatin1Char(','))};
        if (list && value.typeId() == QMetaType::QStringList) {
            return result;
        }
        if (value.typeId() == QMetaType::QStringList) {
            FFile.Reject(result,
                         QStringLiteral("a value with a comma must be put in double quotes"));
        }
        if (value.typeId() != QMetaType::QString) {
            FFile.Reject(result, QStringLiteral("not a plain text (put it in double quotes)"));
        }
        result.Text = value.toString();
        return result;
    }

    bool Boolean(const TConfigValue& value) const {
        if (value.Text != QLatin1String("true") && value.Text != QLatin1String("false")) {
            FFile.Reject(value, QStringLiteral("not true or false"));
        }
        return value.Text == QLatin1String("true");
    }

    int Number(const TConfigValue& value, int high, const char* what) const {
        const std::optional<int> number = ParseInteger(value.Text.toStdString(), 0, high);
        if (!number) {
            FFile.Reject(value,
                         QStringLiteral("not %1 (0 to %2)").arg(QLatin1String(what)).arg(high));
        }
        return *number;
    }

private:
    QSettings& FSettings;
    const TConfigFile& FFile;
    QString FSection;
};

// The keys of how the connection is made and kept secret; false for any other key.
bool ReadConnectionKey(const TConfigValue& value, TConfigFile& file) {
    const QString& key = value.Key;
    if (key == QLatin1String("tls")) {
        file.Tls = ParseTlsMode(value.Text.toStdString());
        if (!file.Tls) {
            file.Reject(value, QStringLiteral("not a TLS mode (%1)").arg(TlsModeNames));
        }
        return true;
    }
    const std::pair<const char*, std::optional<QString> TConfigFile::*> texts[] = {
        {"password-file", &TConfigFile::PasswordFile},
        {"server-public-key", &TConfigFile::ServerPublicKey},
        {"socket", &TConfigFile::Socket},
        {"tls-ca", &TConfigFile::TlsCa},
        {"tls-cert", &TConfigFile::TlsCert},
        {"tls-key", &TConfigFile::TlsKey},
    };
    for (const auto& [name, field] : texts) {
        if (key == QLatin1String(name)) {
            file.*field = value.Text;
            return true;
        }
    }
    return false;
}

void ReadDatabase(QSettings& settings, TConfigFile& file) {
    TSectionReader section(settings, file, DatabaseSection);
    for (const QString& key : section.Keys()) {
        const TConfigValue value = section.Value(key, key == QLatin1String("server"));
        if (key == QLatin1String("server")) {
            try {
                ParseServerList(value.Text.toStdU16String());
            } catch (const EUsage& error) {
                file.Reject(value, QString::fromUtf8(error.what()));
            }
            file.Server = value.Text;
        } else if (key == QLatin1String("port")) {
            file.Port = section.Number(value, MaxPort, "a port number");
        } else if (key == QLatin1String("user")) {
            file.User = value.Text;
        } else if (key == QLatin1String("password")) {
            file.Password = value.Text;
        } else if (key == QLatin1String("database")) {
            file.Database = value.Text;
        } else if (key == QLatin1String("command-timeout")) {
            file.CommandTimeout = section.Number(value, MaxSeconds, "a number of seconds");
        } else if (key == QLatin1String("get-server-public-key")) {
            file.GetServerPublicKey = section.Boolean(value);
        } else if (!ReadConnectionKey(value, file)) {
            file.Reject(value,
                        QStringLiteral("unknown key (server, port, socket, user, password, "
                                       "password-file, database, command-timeout, tls, "
                                       "tls-ca, tls-cert, tls-key, get-server-public-key and "
                                       "server-public-key are known)"));
        }
    }
    if (file.Password && file.PasswordFile) {
        file.Reject(section.Value(QStringLiteral("password-file")),
                    QStringLiteral("give either password or password-file"));
    }
}

// The printers by index: the index is what a printers row's port names, so a gap would move
// every printer after it to another row.
void ReadPrinters(QSettings& settings, TConfigFile& file) {
    TSectionReader section(settings, file, PrintersSection);
    std::map<int, TConfigValue> byIndex;
    for (const QString& key : section.Keys()) {
        const TConfigValue value = section.Value(key);
        const std::optional<int> index = ParseInteger(key.toStdString(), 0, 9999);
        if (!index || key != QString::number(*index)) {
            file.Reject(value, QStringLiteral("printer keys are the indexes 0, 1, 2, ..."));
        }
        byIndex.emplace(*index, value);
    }
    for (const auto& [index, value] : byIndex) {
        if (std::size_t(index) != file.Printers.size()) {
            file.Reject(value, QStringLiteral("printer %1 is missing: the indexes go from 0 "
                                              "without gaps")
                                   .arg(file.Printers.size()));
        }
        file.Printers.push_back(value);
    }
}

}  // namespace

void TConfigFile::Reject(const TConfigValue& value, const QString& reason) const {
    const QString section =
        value.Section.isEmpty() ? QString() : QStringLiteral("[%1] ").arg(value.Section);
    // The message goes to the log, where a password has no place.
    const QString text = value.Key == QLatin1String("password") && !value.Text.isEmpty()
                             ? QStringLiteral("(not shown)")
                             : value.Text;
    throw EConfigFile(QStringLiteral("%1: %2%3=%4: %5")
                          .arg(Path, section, value.Key, text, reason)
                          .toStdString());
}

std::optional<QString> FindConfigFile(const TEnvironment& environment) {
    QString home = environment("XDG_CONFIG_HOME");
    if (home.isEmpty() && !environment("HOME").isEmpty()) {
        home = QDir(environment("HOME")).filePath(QStringLiteral(".config"));
    }
    if (const std::optional<QString> user = ExistingUnder(home)) {
        return user;
    }
    QString system = environment("XDG_CONFIG_DIRS");
    if (system.isEmpty()) {
        system = QStringLiteral("/etc/xdg");
    }
    for (const QString& directory : system.split(QLatin1Char(':'))) {
        if (const std::optional<QString> path = ExistingUnder(directory)) {
            return path;
        }
    }
    return std::nullopt;
}

TConfigFile ReadConfigFile(const QString& path) {
    TConfigFile file;
    file.Path = path;
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        throw EConfigFile(path.toStdString() + ": cannot read the configuration file");
    }
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        throw EConfigFile(path.toStdString() + ": not a configuration file in INI format");
    }
    if (const QStringList loose = settings.childKeys(); !loose.isEmpty()) {
        file.Reject({QString(), loose.front(), settings.value(loose.front()).toString()},
                    QStringLiteral("every key belongs under [database] or [printers]"));
    }
    for (const QString& group : settings.childGroups()) {
        if (group != DatabaseSection && group != PrintersSection) {
            throw EConfigFile(QStringLiteral("%1: [%2]: unknown section ([database] and "
                                             "[printers] are known)")
                                  .arg(path, group)
                                  .toStdString());
        }
    }
    ReadDatabase(settings, file);
    ReadPrinters(settings, file);
    return file;
}

TConfigFile LoadConfigFile(const TCommandLine& line, const TEnvironment& environment) {
    if (line.Options.contains("--config")) {
        return ReadConfigFile(QString::fromStdString(line.Options.at("--config")));
    }
    if (const std::optional<QString> path = FindConfigFile(environment)) {
        return ReadConfigFile(*path);
    }
    return {};
}

}  // namespace app
