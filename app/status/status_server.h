#pragma once

#include <QThread>
#include <memory>

#include "app/status/bounded_tcp_server.h"
#include "app/status/status_options.h"
#include "app/status/status_site.h"
#include "app/status/wrong_token_delays.h"

namespace app {

// The status page served with Qt's HTTP server on a thread of its own, so that neither a slow
// client nor a busy page can hold the service's event loop, and the page answers while a job
// prints. Each connection is held within the limits.
class TStatusServer {
public:
    // Listens at the address; raises EStatusOption when it cannot.
    TStatusServer(const TStatusAddress& address, std::shared_ptr<const TStatusSite> site,
                  TConnectionLimits limits = {}, TWrongTokenDelay delay = {});
    // Closes every connection and ends the thread.
    ~TStatusServer();

    TStatusServer(const TStatusServer&) = delete;
    TStatusServer& operator=(const TStatusServer&) = delete;

    // The port it listens on (the one the system chose, for port 0).
    quint16 Port() const { return FPort; }

private:
    void Stop();

    QThread FThread;
    // Lives on the thread, as does everything made in it.
    QObject* FContext = nullptr;
    QObject* FServer = nullptr;
    quint16 FPort = 0;
};

}  // namespace app
