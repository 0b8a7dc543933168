#include "app/connection/connection_options.h"

#include <QStringList>
#include <algorithm>

#include "app/connection/cluster_node.h"
#include "app/settings/qt_text.h"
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

// The longest a server of a list may take to let a program in before the next one is tried.
constexpr int LongestServerWait = 10;

void UseServer(data_access::TUniConnection& connection, const TServerAddress& server,
               int defaultPort) {
    connection.SetServer(server.Host);
    connection.SetPort(server.Port != 0 ? server.Port : defaultPort);
}

// The connection to the server given, as SetUpConnection makes it.
void SetUpOne(data_access::TUniConnection& connection, const TServiceSettings& settings,
              const TServerAddress& server) {
    data_access::mysql::RegisterMySQLUniProvider();
    connection.SetProviderName(u"MySQL");
    UseServer(connection, server, settings.Port);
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

// Points the connection at the first server of the list that lets a program in and can serve,
// each asked on a connection of its own; raises ENoServer when none can.
void ChooseServer(data_access::TUniConnection& connection,
                  const std::vector<TServerAddress>& servers, const TServiceSettings& settings) {
    const int wait = settings.CommandTimeout > 0
                         ? std::min(settings.CommandTimeout, LongestServerWait)
                         : LongestServerWait;
    QStringList reasons;
    for (const TServerAddress& server : servers) {
        std::optional<QString> reason;
        try {
            data_access::TUniConnection probe;
            SetUpOne(probe, settings, server);
            probe.SpecificOptions().Add(u"MySQL.ConnectionTimeout=" + platform::IntToStr(wait));
            probe.Connect();
            reason = WhyNotServing(probe, wait);
        } catch (const std::exception& error) {
            reason = QString::fromUtf8(error.what());
        }
        if (!reason) {
            UseServer(connection, server, settings.Port);
            return;
        }
        reasons << Q(ServerText(server, settings.Port)) + QStringLiteral(": ") + *reason;
    }
    throw ENoServer(QStringLiteral("no database server of the list can serve: %1")
                        .arg(reasons.join(QStringLiteral("; ")))
                        .toStdString());
}

}  // namespace

void SetUpConnection(data_access::TUniConnection& connection, const TServiceSettings& settings) {
    const std::vector<TServerAddress> servers = ParseServerList(settings.Server);
    SetUpOne(connection, settings, servers.front());
    if (servers.size() > 1 && settings.Socket.empty()) {
        connection.BeforeConnect = [&connection, servers, settings] {
            ChooseServer(connection, servers, settings);
        };
    }
}

platform::String ServerInUse(const data_access::TUniConnection& connection) {
    const platform::String socket = connection.SpecificOptions().Values(u"MySQL.UnixSocket");
    if (!socket.empty()) {
        return u"socket " + socket;
    }
    return ServerText({connection.Server(), connection.Port()}, connection.Port());
}

}  // namespace app
