#include "mysql_client/vio_unix.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "platform/format.h"

namespace mysql_client {

TCRVioUnix::TCRVioUnix(const std::string& path) : TCRVioTcp(path.empty() ? DefaultPath : path, 0) {}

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
    const int error =
        ConnectWithinLimit(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (error != 0 && FLastError.empty()) {
        RecordSocketError(
            platform::Format("Cannot connect to server through socket '%s'", path.c_str()), error);
    }
}

}  // namespace mysql_client
