#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "mysql_client/vio_tcp.h"

namespace mysql_client {

// Whether a server running as this user is the database's own: root, or the account the
// database server runs as by convention (mysql), which no one else may take.
bool IsDatabaseAccount(uid_t uid);

// A connection to the server's socket file on this machine: the TCP transport's reads, writes
// and time limits over a Unix socket. What crosses it never leaves the machine, and the server
// knows which user connects (its unix_socket logins need nothing else). The server is proven
// when the process that listens on the socket runs as the database's own account: the kernel
// tells the listener's user (SO_PEERCRED), which, unlike the socket file's owner, no one can
// change between a check and the connect, nor fake with a file put in the server's place.
class TCRVioUnix final : public TCRVioTcp {
public:
    // Where Debian's server listens when no socket file is named.
    static constexpr const char* DefaultPath = "/run/mysqld/mysqld.sock";
    using AccountCheck = std::function<bool(uid_t)>;

    // An empty path stands for DefaultPath. isDatabaseAccount judges the listener's user.
    explicit TCRVioUnix(const std::string& path,
                        AccountCheck isDatabaseAccount = IsDatabaseAccount);

    bool Secure() const override { return true; }
    bool ServerProven() const override;
    // The user the listening server runs as; none before a connect or when the system does not
    // say.
    std::optional<uid_t> ListenerUser() const noexcept { return FListenerUser; }

protected:
    void OpenSocket() override;

private:
    AccountCheck FIsDatabaseAccount;
    std::optional<uid_t> FListenerUser;
};

}  // namespace mysql_client
