#pragma once

#include "app/settings/command_line.h"
#include "app/settings/config_file.h"
#include "app/settings/tls_mode.h"
#include "platform/certificate_pins.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace app {

// Where the service finds its database: by default the local machine's server on the provider's
// port, user root without a password, database screen, in TLS whenever the server offers it.
struct TServiceSettings {
    // One server, or a list of them (ParseServerList): the programs use the first that answers
    // and can serve.
    platform::String Server = u"localhost";
    // 0: the provider's default (3306).
    int Port = 0;
    platform::String Username = u"root";
    // The password (UTF-8) in the one locked place it is kept in, shared by every connection and
    // never copied; none: no password.
    std::shared_ptr<const platform::TSecret> Password;
    platform::String Database = u"screen";
    // Seconds a statement may take before it fails as a lost connection (0: no limit): a server
    // that stops answering must not hold the queue for good.
    int CommandTimeout = 30;
    // A login over plain TCP that must send the password itself (MySQL's caching_sha2_password
    // at its first login after a server start, sha256_password) encrypts it with the server's
    // RSA public key: fetched from the server only when allowed, since a key fetched over plain
    // TCP can be replaced on its way, or read from this file (PEM).
    bool GetServerPublicKey = false;
    platform::String ServerPublicKey;
    // Read each receipt's values with one statement per id, as the routines were first written
    // (for auditing, and as the reference the set reading is tested against), instead of a few
    // statements per document.
    bool LiteralReads = false;
    // The server's socket file on this machine: when given, the connection goes through it
    // rather than TCP, and the TLS settings do not apply.
    platform::String Socket;
    TTlsMode Tls = TTlsMode::Preferred;
    // The authorities that vouch for the server's certificate; the client's own certificate and
    // its key. Empty: none.
    platform::String TlsCa;
    platform::String TlsCert;
    platform::String TlsKey;
    // A server that proves who it is may have the password in clear (mysql_clear_password, for
    // PAM and LDAP accounts); off unless the user turns it on.
    bool EnableCleartextPassword = false;
    // The certificates pinned for servers that prove nothing else (the programs' known servers);
    // none: a login never hands the password itself to such a server.
    std::shared_ptr<platform::TCertificatePins> CertificatePins;
};

// The database settings both programs connect with: each one the command line gives (--server,
// --port, --socket, --user, --password or --password-file, --database, --command-timeout, --tls,
// --tls-ca, --tls-cert, --tls-key, --server-public-key, and the switches --get-server-public-key
// and --enable-cleartext-password), else the file's, else the default; the TLS mode's default is
// verify-ca when an authority is given. The password given with --password is the one taken
// out of the arguments (line.PasswordArgument) when there is one. Raises EUsage for a bad option
// and EConfigFile for a password file that cannot be read.
TServiceSettings DatabaseSettings(const TCommandLine& line, const TConfigFile& file);

// The password file the settings read the password from; none when the password comes from
// elsewhere.
std::optional<QString> PasswordFileInUse(const TCommandLine& line, const TConfigFile& file);

}  // namespace app
