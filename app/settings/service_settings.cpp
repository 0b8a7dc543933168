/*
 * Resolves each database setting from the command line first, then the configuration file, then
 * the TServiceSettings default. Text, Password and Tls each apply that order to one kind of value,
 * and DatabaseSettings calls them field by field. PasswordFileInUse is shared with Password, so
 * both agree on which file the password comes from.
 */
#include "app/settings/service_settings.h"

#include "app/settings/secrets.h"
#include "app/settings/server_list.h"

namespace app {

namespace {

// The option's text, else the file's, else the default's.
platform::String Text(const TCommandLine& line, const char* option,
                      const std::optional<QString>& file, const platform::String& fallback) {
    // An option present on the line wins whatever its text, empty text included.
    if (line.Options.contains(option)) {
        return QString::fromStdString(line.Options.at(option)).toStdU16String();
    }
    return file ? file->toStdU16String() : fallback;
}

// The password given, or read from the file named, on the command line, else in the file.
std::shared_ptr<const platform::TSecret> Password(const TCommandLine& line,
                                                  const TConfigFile& file) {
    // Checked first, so the pair is refused before any password file is opened.
    if (line.Options.contains("--password-file") && line.Options.contains("--password")) {
        throw EUsage("--password and --password-file cannot be used together");
    }
    // A password file beats a password text: the line's --password-file, or the configuration
    // file's password file when the line gives no --password.
    if (const std::optional<QString> path = PasswordFileInUse(line, file)) {
        return ReadPasswordFile(*path);
    }
    if (line.Options.contains("--password")) {
        if (line.PasswordArgument) {
            return line.PasswordArgument;
        }
        // With no text taken out of the arguments, a new secret is made from the option's text.
        return std::make_shared<const platform::TSecret>(
            std::string_view(line.Options.at("--password")));
    }
    // May be null, which the settings read as no password.
    return file.Password;
}

TTlsMode Tls(const TCommandLine& line, const TConfigFile& file, bool authorityGiven) {
    if (line.Options.contains("--tls")) {
        const std::string& name = line.Options.at("--tls");
        if (const std::optional<TTlsMode> mode = ParseTlsMode(name)) {
            return *mode;
        }
        throw EUsage("invalid tls mode: " + name + " (" + TlsModeNames + ")");
    }
    if (file.Tls) {
        return *file.Tls;
    }
    // An authority given is meant to be checked against.
    return authorityGiven ? TTlsMode::VerifyCa : TTlsMode::Preferred;
}

}  // namespace

TServiceSettings DatabaseSettings(const TCommandLine& line, const TConfigFile& file) {
    TServiceSettings settings;
    settings.Server = Text(line, "--server", file.Server, settings.Server);
    // The file's value was checked as it was read.
    ParseServerList(settings.Server);
    settings.Port = line.Port("--port", file.Port.value_or(settings.Port));
    settings.Socket = Text(line, "--socket", file.Socket, settings.Socket);
    settings.Username = Text(line, "--user", file.User, settings.Username);
    settings.Password = Password(line, file);
    settings.Database = Text(line, "--database", file.Database, settings.Database);
    settings.CommandTimeout =
        line.Seconds("--command-timeout", file.CommandTimeout.value_or(settings.CommandTimeout));
    // A switch can only turn these on: the line can set what the file leaves off, but cannot turn
    // off what the file sets on.
    settings.GetServerPublicKey = line.Switches.contains("--get-server-public-key") ||
                                  file.GetServerPublicKey.value_or(settings.GetServerPublicKey);
    settings.ServerPublicKey =
        Text(line, "--server-public-key", file.ServerPublicKey, settings.ServerPublicKey);
    settings.TlsCa = Text(line, "--tls-ca", file.TlsCa, settings.TlsCa);
    settings.TlsCert = Text(line, "--tls-cert", file.TlsCert, settings.TlsCert);
    settings.TlsKey = Text(line, "--tls-key", file.TlsKey, settings.TlsKey);
    // Must follow TlsCa: with no --tls and no tls in the file, a non-empty authority path makes
    // the mode verify-ca, else it is preferred.
    settings.Tls = Tls(line, file, !settings.TlsCa.empty());
    settings.EnableCleartextPassword = line.Switches.contains("--enable-cleartext-password") ||
                                       file.EnableCleartextPassword.value_or(false);
    return settings;
}

std::optional<QString> PasswordFileInUse(const TCommandLine& line, const TConfigFile& file) {
    if (line.Options.contains("--password-file")) {
        return QString::fromStdString(line.Options.at("--password-file"));
    }
    // A --password on the line overrides a password file named only in the configuration file:
    // this returns nothing, and Password uses the given text.
    if (!line.Options.contains("--password") && file.PasswordFile) {
        return file.PasswordFile;
    }
    return std::nullopt;
}

}  // namespace app
