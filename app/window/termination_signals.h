#pragma once

#include <QObject>

namespace app {

// Ends the application's event loop on SIGTERM and SIGINT, so that the program ends as when it
// is closed: the window and its connections go in order (the queue lock is released at once
// for a standby instead of when the server notices the connection gone) and the counted errors
// are written. A service manager stops a service with SIGTERM.
class TTerminationSignals : public QObject {
public:
    TTerminationSignals();
    ~TTerminationSignals() override;

    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;
};

}  // namespace app
