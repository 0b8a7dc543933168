#pragma once

#include <string>

#include "mysql_client/vio_tcp.h"

namespace mysql_client {

// A connection to the server's socket file on this machine: the TCP transport's reads, writes
// and time limits over a Unix socket. What crosses it never leaves the machine, and the server
// knows which user connects (its unix_socket logins need nothing else).
class TCRVioUnix final : public TCRVioTcp {
public:
    // Where Debian's server listens when no socket file is named.
    static constexpr const char* DefaultPath = "/run/mysqld/mysqld.sock";

    // An empty path stands for DefaultPath.
    explicit TCRVioUnix(const std::string& path);

    bool Secure() const override { return true; }

protected:
    void OpenSocket() override;
};

}  // namespace mysql_client
