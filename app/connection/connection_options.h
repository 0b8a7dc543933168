#pragma once

#include "app/settings/service_settings.h"
#include "data_access/components/uni.h"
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

// Sets the connection up as both programs connect: the MySQL provider with the settings' server,
// port (or socket file), TLS, database and account (the password shared, not copied), the
// server's RSA key as allowed or given, the certificates pinned, whether a proven server may have
// the password in clear, Unicode texts, the packet limit and no login prompt.
void SetUpConnection(data_access::TUniConnection& connection, const TServiceSettings& settings);

}  // namespace app
