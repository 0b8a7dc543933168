#include "mysql_client/vio_unix.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <vector>

#include "platform/format.h"

namespace mysql_client {

namespace {

// The account MySQL and MariaDB servers run as on Debian and most other systems.
constexpr const char* DatabaseAccountName = "mysql";

}  // namespace

bool IsDatabaseAccount(uid_t uid) {
    if (uid == 0) {
        return true;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    return getpwnam_r(DatabaseAccountName, &entry, buffer.data(), buffer.size(), &found) == 0 &&
           found != nullptr && found->pw_uid == uid;
}

TCRVioUnix::TCRVioUnix(const std::string& path, AccountCheck isDatabaseAccount)
    : TCRVioTcp(path.empty() ? DefaultPath : path, 0),
      FIsDatabaseAccount(std::move(isDatabaseAccount)) {}

bool TCRVioUnix::ServerProven() const {
    return FListenerUser && FIsDatabaseAccount(*FListenerUser);
}

void TCRVioUnix::OpenSocket() {
    CreateSocket(AF_UNIX, "Cannot create Unix socket");
    ClearError();
    const std::string& path = GetHost();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        SetError(platform::Format("Cannot connect to server through socket '%s': the path is "
                                  "longer than %zu bytes",
                                  path.c_str(), sizeof address.sun_path - 1),
                 0);
        return;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FListenerUser.reset();
    const int error =
        ConnectWithinLimit(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (error != 0) {
        if (FLastError.empty()) {
            RecordSocketError(
                platform::Format("Cannot connect to server through socket '%s'", path.c_str()),
                error);
        }
        return;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(GetSocket(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
        length == sizeof credentials) {
        FListenerUser = credentials.uid;
    }
}

}  // namespace mysql_client
