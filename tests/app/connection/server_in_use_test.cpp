#include <gtest/gtest.h>

#include "app/connection/connection_options.h"
#include "platform/text_encoding.h"

namespace {

// What the log, the panel and the status page name as the server in use, before any connect.
TEST(ServerInUse, NamesTheServerOrTheSocketTheSettingsGoTo) {
    const struct {
        const char16_t* server;
        int port;
        const char16_t* socket;
        const char16_t* shown;
    } cases[] = {
        {u"db1", 3307, u"", u"db1:3307"},
        {u"db1:3308,db2", 3307, u"", u"db1:3308"},
        {u"[fd00::7],db2", 3306, u"", u"[fd00::7]:3306"},
        {u"localhost", 3306, u"/run/mysqld/mysqld.sock", u"socket /run/mysqld/mysqld.sock"},
    };
    for (const auto& c : cases) {
        app::TServiceSettings settings;
        settings.Server = c.server;
        settings.Port = c.port;
        settings.Socket = c.socket;
        data_access::TUniConnection connection;
        app::SetUpConnection(connection, settings);
        EXPECT_EQ(app::ServerInUse(connection), c.shown) << platform::Utf16ToUtf8(c.server);
    }
}

}  // namespace
