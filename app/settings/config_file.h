#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/settings/command_line.h"
#include "app/settings/tls_mode.h"
#include "platform/secret.h"

namespace app {

// A configuration file that cannot be used; the message names the file and, for a bad value,
// the section, the key and the value.
class EConfigFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value of the file, with where it stands.
struct TConfigValue {
    QString Section;
    QString Key;
    QString Text;
    // Never shown: a password, or the value of a key the programs do not know.
    bool Hidden = false;
};

// The settings file of vx26 and vx26-query, in INI format: [database] with server, port, socket,
// user, password, password-file, database, command-timeout, tls, tls-ca, tls-cert, tls-key,
// get-server-public-key (true or false), server-public-key (a file) and
// enable-cleartext-password (true or false); [printers] with one printer URI per index, the keys
// 0, 1, ... without gaps; [service] with status, status-token-file and status-down-after.
// Sections and keys are matched whatever the case of their letters. Values are checked as they
// are read: a key the programs do not know is as much a mistake as a port that is no number,
// since a misspelt key would be ignored; its value is never shown, as it may be a password.
struct TConfigFile {
    // Empty when there is no file: every setting has its default then.
    QString Path;
    std::optional<QString> Server;
    std::optional<int> Port;
    std::optional<QString> User;
    // Read straight into locked memory, never copied; none when the file has no password.
    std::shared_ptr<const platform::TSecret> Password;
    std::optional<QString> PasswordFile;
    std::optional<QString> Database;
    std::optional<int> CommandTimeout;
    std::optional<bool> GetServerPublicKey;
    std::optional<QString> ServerPublicKey;
    std::optional<QString> Socket;
    std::optional<TTlsMode> Tls;
    std::optional<QString> TlsCa;
    std::optional<QString> TlsCert;
    std::optional<QString> TlsKey;
    std::optional<bool> EnableCleartextPassword;
    // The [printers] values in index order; their URIs are checked by the program that prints.
    std::vector<TConfigValue> Printers;
    // [service]: the status page's address or "off" (checked by the program that serves it),
    // the file of its token, and the seconds a printer may be down before /health says so.
    std::optional<TConfigValue> Status;
    std::optional<QString> StatusTokenFile;
    std::optional<int> StatusDownAfter;

    // Raises EConfigFile "FILE: [SECTION] KEY=VALUE: reason".
    [[noreturn]] void Reject(const TConfigValue& value, const QString& reason) const;
};

// Reads the environment variable; empty when it is not set.
using TEnvironment = std::function<QString(const char* name)>;

// The file the programs read when none is given: $XDG_CONFIG_HOME/vx26/vx26.conf (by default
// under ~/.config), else the first DIR/vx26/vx26.conf for DIR in $XDG_CONFIG_DIRS (by default
// /etc/xdg) that exists. Relative directories are ignored, as the base directory rules ask.
std::optional<QString> FindConfigFile(const TEnvironment& environment);

// Reads and checks the file; raises EConfigFile when it cannot be read or holds a bad value.
TConfigFile ReadConfigFile(const QString& path);

// The file that --config names (which must exist), else the one FindConfigFile finds, read;
// without either, an empty TConfigFile.
TConfigFile LoadConfigFile(const TCommandLine& line, const TEnvironment& environment);

}  // namespace app
