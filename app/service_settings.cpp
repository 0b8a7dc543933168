#include "app/service_settings.h"

namespace app {

namespace {

// The option's text, else the file's, else the default's.
platform::String Text(const TCommandLine& line, const char* option,
                      const std::optional<QString>& file, const platform::String& fallback) {
    if (line.Options.contains(option)) {
        return QString::fromStdString(line.Options.at(option)).toStdU16String();
    }
    return file ? file->toStdU16String() : fallback;
}

}  // namespace

TServiceSettings DatabaseSettings(const TCommandLine& line, const TConfigFile& file) {
    TServiceSettings settings;
    settings.Server = Text(line, "--server", file.Server, settings.Server);
    settings.Port = line.Port("--port", file.Port.value_or(settings.Port));
    settings.Username = Text(line, "--user", file.User, settings.Username);
    settings.Password = Text(line, "--password", file.Password, settings.Password);
    settings.Database = Text(line, "--database", file.Database, settings.Database);
    settings.CommandTimeout =
        line.Seconds("--command-timeout", file.CommandTimeout.value_or(settings.CommandTimeout));
    settings.GetServerPublicKey = line.Switches.contains("--get-server-public-key") ||
                                  file.GetServerPublicKey.value_or(settings.GetServerPublicKey);
    settings.ServerPublicKey =
        Text(line, "--server-public-key", file.ServerPublicKey, settings.ServerPublicKey);
    return settings;
}

}  // namespace app
