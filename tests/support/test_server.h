#pragma once

#include <optional>
#include <string>

namespace test_support {

// The throwaway MariaDB that scripts/mariadb-sandbox starts, as its environment describes it.
struct TestServer {
    std::string host;
    int port = 0;
    // root@127.0.0.1 with an empty password (mysql_native_password).
    std::string user;
    // An account with a password, for scramble tests.
    std::string passwordUser;
    std::string password;
    // An account with a password by MariaDB's ed25519 plugin.
    std::string ed25519User;
    std::string ed25519Password;
    // A database the tests may fill.
    std::string database;
    // The server's socket file, and the OS user whose unix_socket account logs in over it.
    std::string socket;
    std::string socketUser;
    // Accounts created REQUIRE SSL and REQUIRE X509 (the client certificate below).
    std::string tlsUser;
    std::string tlsPassword;
    std::string x509User;
    std::string x509Password;
    // The authority of the server's certificate (issued for 127.0.0.1 only), and the client
    // certificate and key it issued.
    std::string tlsCa;
    std::string clientCert;
    std::string clientKey;

    // Nothing when the tests run outside the harness.
    static std::optional<TestServer> FromEnvironment();
};

inline constexpr const char* NoTestServerMessage =
    "no test server: run the suite through scripts/test, or export the variables printed by "
    "'scripts/mariadb-sandbox env'";

}  // namespace test_support
