#include "app/connection/connection_options.h"

#include "data_access/mysql/mysql_uni_provider.h"

namespace app {

namespace {

// The provider's name of a mode.
const char16_t* ProviderSslMode(TTlsMode mode) {
    switch (mode) {
        case TTlsMode::Off:
            return u"smDisabled";
        case TTlsMode::Preferred:
            return u"smPreferred";
        case TTlsMode::Required:
            return u"smRequired";
        case TTlsMode::VerifyCa:
            return u"smVerifyCA";
        case TTlsMode::VerifyIdentity:
            return u"smVerifyIdentity";
    }
    return u"smPreferred";
}

// The lines of the way to the server: its socket file, else TCP with the TLS settings.
void AddTransportOptions(data_access::TSpecificOptionsList& options,
                         const TServiceSettings& settings) {
    if (!settings.Socket.empty()) {
        options.Add(u"MySQL.Protocol=mpSocket");
        options.Add(u"MySQL.UnixSocket=" + settings.Socket);
        return;
    }
    options.Add(platform::String(u"MySQL.SSLMode=") + ProviderSslMode(settings.Tls));
    if (settings.Tls == TTlsMode::Off) {
        return;
    }
    options.Add(u"MySQL.Protocol=mpSSL");
    const std::pair<const char16_t*, const platform::String*> files[] = {
        {u"MySQL.SSLCACert=", &settings.TlsCa},
        {u"MySQL.SSLCert=", &settings.TlsCert},
        {u"MySQL.SSLKey=", &settings.TlsKey},
    };
    for (const auto& [option, file] : files) {
        if (!file->empty()) {
            options.Add(option + *file);
        }
    }
}

}  // namespace

void SetUpConnection(data_access::TUniConnection& connection, const TServiceSettings& settings) {
    data_access::mysql::RegisterMySQLUniProvider();
    connection.SetProviderName(u"MySQL");
    connection.SetServer(settings.Server);
    connection.SetPort(settings.Port);
    connection.SetDatabase(settings.Database);
    connection.SetUsername(settings.Username);
    connection.SetPassword(settings.Password);
    connection.SetCertificatePins(settings.CertificatePins);
    if (settings.EnableCleartextPassword) {
        connection.SpecificOptions().Add(u"MySQL.EnableCleartextPlugin=True");
    }
    if (settings.GetServerPublicKey) {
        connection.SpecificOptions().Add(u"MySQL.GetServerPublicKey=True");
    }
    if (!settings.ServerPublicKey.empty()) {
        connection.SpecificOptions().Add(u"MySQL.ServerPublicKey=" + settings.ServerPublicKey);
    }
    connection.SpecificOptions().Add(u"MySQL.UseUnicode=True");
    connection.SpecificOptions().Add(PacketLimitOption);
    AddTransportOptions(connection.SpecificOptions(), settings);
    connection.LoginPrompt = false;
}

}  // namespace app
