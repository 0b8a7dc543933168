#include "app/connection_options.h"

#include "data_access/mysql/mysql_uni_provider.h"

namespace app {

void SetUpConnection(data_access::TUniConnection& connection, const TServiceSettings& settings) {
    data_access::mysql::RegisterMySQLUniProvider();
    connection.SetProviderName(u"MySQL");
    connection.SetServer(settings.Server);
    connection.SetPort(settings.Port);
    connection.SetDatabase(settings.Database);
    connection.SetUsername(settings.Username);
    connection.SetPassword(settings.Password);
    if (settings.GetServerPublicKey) {
        connection.SpecificOptions().Add(u"MySQL.GetServerPublicKey=True");
    }
    if (!settings.ServerPublicKey.empty()) {
        connection.SpecificOptions().Add(u"MySQL.ServerPublicKey=" + settings.ServerPublicKey);
    }
    connection.SpecificOptions().Add(u"MySQL.UseUnicode=True");
    connection.SpecificOptions().Add(PacketLimitOption);
    connection.LoginPrompt = false;
}

}  // namespace app
