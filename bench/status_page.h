#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "bench/service_process.h"

namespace bench {

// What the status page's data says of one printer.
struct TPrinterShown {
    std::string State;  // "ready", "paper-end", "unknown", ... as the page names them
    bool Up = false;    // takes documents
    int Waiting = 0;    // documents waiting for it in the spool
};

// The service's status page read as those who watch the service read it: its data
// (/status.json) and its metrics (/metrics), each request on a connection of its own and
// answered within a couple of seconds or taken as no answer.
class TStatusPage {
public:
    // The page of the service started with --status 127.0.0.1:0, once its log names the port;
    // throws std::runtime_error when it does not within the limit, or the service ended.
    static TStatusPage Of(TServiceProcess& service, std::chrono::seconds limit);
    explicit TStatusPage(int port) : FPort(port) {}

    // Each printer as /status.json shows it, by index; empty when the page did not answer.
    std::vector<TPrinterShown> Printers() const;
    // The state /metrics gives 1 for the printer (named by its URI); "none" when it gives none,
    // or the page did not answer.
    std::string MetricsState(const std::string& printer) const;

private:
    int FPort;
};

}  // namespace bench
