#pragma once

#include "app/command_line.h"
#include "app/config_file.h"
#include "platform/text.h"

namespace app {

// Where the service finds its database: by default the local machine's server on the provider's
// port, user root without a password, database screen.
struct TServiceSettings {
    platform::String Server = u"localhost";
    // 0: the provider's default (3306).
    int Port = 0;
    platform::String Username = u"root";
    platform::String Password;
    platform::String Database = u"screen";
    // Seconds a statement may take before it fails as a lost connection (0: no limit): a server
    // that stops answering must not hold the queue for good.
    int CommandTimeout = 30;
    // Read each receipt's values with one statement per id, as the routines were first written
    // (for auditing, and as the reference the set reading is tested against), instead of a few
    // statements per document.
    bool LiteralReads = false;
};

// The database settings both programs connect with: each one the command line gives (--server,
// --port, --user, --password, --database, --command-timeout), else the file's, else the
// default. Raises EUsage for a bad option.
TServiceSettings DatabaseSettings(const TCommandLine& line, const TConfigFile& file);

}  // namespace app
