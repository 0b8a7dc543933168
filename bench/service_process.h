#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// The service measured, run as its own program: standard output and error go to a log file, its
// settings and state stay in a directory of the benchmark's (no configuration of the machine's
// or the user's is read).
class TServiceProcess {
public:
    // Starts it; throws std::runtime_error when it cannot be started.
    TServiceProcess(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory);
    // Asks it to end (SIGTERM), and kills it after 10 s.
    ~TServiceProcess();

    TServiceProcess(const TServiceProcess&) = delete;
    TServiceProcess& operator=(const TServiceProcess&) = delete;

    // False once it has ended (its log says why).
    bool Running();
    const std::string& LogPath() const { return FLogPath; }

private:
    std::string FLogPath;
    pid_t FPid = -1;
    bool FEnded = false;
};

// What runs the service on the database as root, with its status page at status ("off": none)
// and the printers in their order.
std::vector<std::string> ServiceArguments(const std::string& host, int port,
                                          const std::string& database, const std::string& status,
                                          const std::vector<std::string>& printers);

}  // namespace bench
