#include "app/settings/config_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <map>
#include <memory>

#include "app/settings/ini_file.h"
#include "app/settings/secrets.h"
#include "app/settings/server_list.h"

namespace app {

namespace {

const QString DatabaseSection = QStringLiteral("database");
const QString PrintersSection = QStringLiteral("printers");
const QString ServiceSection = QStringLiteral("service");
const QString FileName = QStringLiteral("vx26/vx26.conf");
// Far more than any configuration: a larger file is not one.
constexpr std::size_t MaxConfigFileSize = 1024 * 1024;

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

// The values of one section of the file, checked as they are taken.
class TSectionReader {
public:
    TSectionReader(const TIniContents& contents, const TConfigFile& file, const QString& section)
        : FFile(file), FSection(section) {
        for (const TIniEntry& entry : contents.entries) {
            if (SameIniName(entry.section, section.toStdString())) {
                if (entry.key.find('/') != std::string::npos) {
                    throw EConfigFile(
                        QStringLiteral("%1: [%2] %3/...: a key may not contain '/'")
                            .arg(FFile.Path, section,
                                 QString::fromStdString(entry.key.substr(0, entry.key.find('/'))))
                            .toStdString());
                }
                FEntries.push_back(&entry);
            }
        }
    }

    const std::vector<const TIniEntry*>& Entries() const { return FEntries; }

    // The entry's text, for a key whose value may be shown; a key whose value is a list (list)
    // takes one with commas as it stands.
    TConfigValue Value(const TIniEntry& entry, bool list = false) const {
        TConfigValue result{
            FSection, KeyName(entry),
            QString::fromUtf8(entry.raw.data(), qsizetype(entry.raw.size())).trimmed()};
        if (list && IniValueKind(entry.raw) == TIniValueKind::List) {
            QStringList items = result.Text.split(QLatin1Char(','));
            for (QString& item : items) {
                item = item.trimmed();
            }
            result.Text = items.join(QLatin1Char(','));
            return result;
        }
        CheckKind(entry, result);
        std::string text(entry.raw.size(), '\0');
        text.resize(UnquoteIniValue(entry.raw, text));
        result.Text = QString::fromStdString(text);
        return result;
    }

    // The entry's text straight into a secret, never shown.
    std::shared_ptr<const platform::TSecret> Secret(const TIniEntry& entry) const {
        TConfigValue shown{FSection, KeyName(entry), QString(), true};
        CheckKind(entry, shown);
        platform::TSecret secret(entry.raw.size());
        const std::size_t length = UnquoteIniValue(
            entry.raw, {reinterpret_cast<char*>(secret.Bytes().data()), secret.Size()});
        secret.Truncate(length);
        return std::make_shared<const platform::TSecret>(std::move(secret));
    }

    // A key the programs do not know: its value may be a password under a misspelt key.
    [[noreturn]] void RejectUnknown(const TIniEntry& entry, const QString& reason) const {
        FFile.Reject({FSection, KeyName(entry), QString(), true}, reason);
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
    static QString KeyName(const TIniEntry& entry) { return QString::fromStdString(entry.key); }

    // A list or a typed value is not the text that was meant.
    void CheckKind(const TIniEntry& entry, const TConfigValue& shown) const {
        switch (IniValueKind(entry.raw)) {
            case TIniValueKind::List:
                FFile.Reject(shown,
                             QStringLiteral("a value with a comma must be put in double quotes"));
            case TIniValueKind::Typed:
                FFile.Reject(shown, QStringLiteral("not a plain text (put it in double quotes)"));
            case TIniValueKind::Unclosed:
                FFile.Reject(shown, QStringLiteral("a double quote is not closed"));
            case TIniValueKind::Text:
                break;
        }
    }

    const TConfigFile& FFile;
    QString FSection;
    std::vector<const TIniEntry*> FEntries;
};

// Whether the key is the name, whatever the case of its letters.
bool Is(const TIniEntry& entry, const char* name) {
    return SameIniName(entry.key, name);
}

// The keys of how the connection is made and kept secret; false for any other key.
bool ReadConnectionKey(const TSectionReader& section, const TIniEntry& entry, TConfigFile& file) {
    if (Is(entry, "tls")) {
        const TConfigValue value = section.Value(entry);
        file.Tls = ParseTlsMode(value.Text.toStdString());
        if (!file.Tls) {
            file.Reject(value, QStringLiteral("not a TLS mode (%1)").arg(TlsModeNames));
        }
        return true;
    }
    if (Is(entry, "enable-cleartext-password")) {
        file.EnableCleartextPassword = section.Boolean(section.Value(entry));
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
        if (Is(entry, name)) {
            file.*field = section.Value(entry).Text;
            return true;
        }
    }
    return false;
}

void ReadDatabase(const TIniContents& contents, TConfigFile& file) {
    const TSectionReader section(contents, file, DatabaseSection);
    const TIniEntry* passwordFile = nullptr;
    for (const TIniEntry* entry : section.Entries()) {
        if (Is(*entry, "password")) {
            file.Password = section.Secret(*entry);
        } else if (Is(*entry, "server")) {
            const TConfigValue value = section.Value(*entry, true);
            try {
                ParseServerList(value.Text.toStdU16String());
            } catch (const EUsage& error) {
                file.Reject(value, QString::fromUtf8(error.what()));
            }
            file.Server = value.Text;
        } else if (Is(*entry, "port")) {
            file.Port = section.Number(section.Value(*entry), MaxPort, "a port number");
        } else if (Is(*entry, "user")) {
            file.User = section.Value(*entry).Text;
        } else if (Is(*entry, "database")) {
            file.Database = section.Value(*entry).Text;
        } else if (Is(*entry, "command-timeout")) {
            file.CommandTimeout =
                section.Number(section.Value(*entry), MaxSeconds, "a number of seconds");
        } else if (Is(*entry, "get-server-public-key")) {
            file.GetServerPublicKey = section.Boolean(section.Value(*entry));
        } else if (ReadConnectionKey(section, *entry, file)) {
            passwordFile = Is(*entry, "password-file") ? entry : passwordFile;
        } else {
            section.RejectUnknown(
                *entry, QStringLiteral("unknown key (server, port, socket, user, password, "
                                       "password-file, database, command-timeout, tls, "
                                       "tls-ca, tls-cert, tls-key, get-server-public-key, "
                                       "server-public-key and enable-cleartext-password are "
                                       "known)"));
        }
    }
    if (file.Password && passwordFile) {
        file.Reject(section.Value(*passwordFile),
                    QStringLiteral("give either password or password-file"));
    }
}

// The printers by index: the index is what a printers row's port names, so a gap would move
// every printer after it to another row.
void ReadPrinters(const TIniContents& contents, TConfigFile& file) {
    const TSectionReader section(contents, file, PrintersSection);
    std::map<int, TConfigValue> byIndex;
    for (const TIniEntry* entry : section.Entries()) {
        const TConfigValue value = section.Value(*entry);
        const std::optional<int> index = ParseInteger(entry->key, 0, 9999);
        if (!index || value.Key != QString::number(*index)) {
            file.Reject(value, QStringLiteral("printer keys are the indexes 0, 1, 2, ..."));
        }
        byIndex.insert_or_assign(*index, value);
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

void ReadService(const TIniContents& contents, TConfigFile& file) {
    const TSectionReader section(contents, file, ServiceSection);
    for (const TIniEntry* entry : section.Entries()) {
        if (Is(*entry, "status")) {
            file.Status = section.Value(*entry);
        } else if (Is(*entry, "status-token-file")) {
            file.StatusTokenFile = section.Value(*entry).Text;
        } else if (Is(*entry, "status-down-after")) {
            file.StatusDownAfter =
                section.Number(section.Value(*entry), MaxSeconds, "a number of seconds");
        } else {
            section.RejectUnknown(*entry, QStringLiteral("unknown key (status, status-token-file "
                                                         "and status-down-after are known)"));
        }
    }
}

}  // namespace

void TConfigFile::Reject(const TConfigValue& value, const QString& reason) const {
    const QString section =
        value.Section.isEmpty() ? QString() : QStringLiteral("[%1] ").arg(value.Section);
    // The message goes to the log, where a password has no place, nor whatever a misspelt key
    // holds.
    const QString text = value.Hidden ? QStringLiteral("(not shown)") : value.Text;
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
    // The file may hold the password: it is read into a secret and never copied whole.
    const platform::TSecret text = ReadSecretFile(path, MaxConfigFileSize, "configuration file");
    TIniContents contents;
    try {
        contents = ParseIni(text.View());
    } catch (const EIniSyntax& error) {
        throw EConfigFile(path.toStdString() + ": " + error.what());
    }
    for (const TIniEntry& entry : contents.entries) {
        if (entry.section.empty()) {
            file.Reject({QString(), QString::fromStdString(entry.key), QString(), true},
                        QStringLiteral("every key belongs under [database], [printers] or "
                                       "[service]"));
        }
    }
    for (const std::string& section : contents.sections) {
        if (!SameIniName(section, DatabaseSection.toStdString()) &&
            !SameIniName(section, PrintersSection.toStdString()) &&
            !SameIniName(section, ServiceSection.toStdString())) {
            throw EConfigFile(QStringLiteral("%1: [%2]: unknown section ([database], [printers] "
                                             "and [service] are known)")
                                  .arg(path, QString::fromStdString(section))
                                  .toStdString());
        }
    }
    ReadDatabase(contents, file);
    ReadPrinters(contents, file);
    ReadService(contents, file);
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
