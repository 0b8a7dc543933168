#pragma once

#include "app/settings/server_list.h"
#include "app/settings/service_settings.h"
#include "data_access/components/uni.h"
#include "platform/exceptions.h"
#include "platform/format_settings.h"
#include "platform/text.h"

namespace app {

// The packet limit of both programs: rows of the restaurant's tables are far smaller, and
// whatever answers on the server's port must not make a program allocate without bound.
inline constexpr const char16_t* PacketLimitOption = u"MySQL.MaxAllowedPacket=67108864";

// The option line that bounds each statement of a query or command (0: no limit).
inline platform::String CommandTimeoutOption(int seconds) {
    return u"MySQL.CommandTimeout=" + platform::IntToStr(seconds);
}

// No server of the list can be used; the message says why each cannot.
class ENoServer : public platform::Exception {
public:
    using Exception::Exception;
};

// Sets the connection up as both programs connect: the MySQL provider with the settings' server,
// port (or socket file), TLS, database and account (the password shared, not copied), the
// server's RSA key as allowed or given, the certificates pinned, whether a proven server may have
// the password in clear, Unicode texts, the packet limit and no login prompt. Where the settings
// name several servers, each connect (the first, and each after the connection was lost) goes to
// the first of them, in their order, that answers and can serve (WhyNotServing), each asked
// within the command timeout (10 s at most); when none can, the connect raises ENoServer.
void SetUpConnection(data_access::TUniConnection& connection, const TServiceSettings& settings);

// The server the connection goes to, "HOST:PORT" or "socket PATH", for the log and the panel.
platform::String ServerInUse(const data_access::TUniConnection& connection);

}  // namespace app
