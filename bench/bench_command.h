#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

// What every benchmark that measures the service's program is given: the program, and the
// directory its settings, state and log go to.
struct TBenchRun {
    std::string Program;
    std::string Work;
};

// An option of such a benchmark, "--name VALUE" after the program's path: Set takes the value and
// throws (as std::stoi does) for one it cannot take.
struct TBenchOption {
    std::string Name;   // "--speed"
    std::string Value;  // "MM_PER_S", for the usage
    std::function<void(const std::string& value)> Set;
};

// The program and the options, and "--work DIR" for every benchmark (a folder of that name in
// the system's temporary directory when not given). False for no program, an unknown name, a
// name without a value or a value refused.
bool ParseCommandLine(int argc, char** argv, const std::string& workName, TBenchRun& run,
                      const std::vector<TBenchOption>& options);

// The main of such a benchmark: its usage (the options as named) on standard error and 2 when
// its command line was not right; else what run returns on the server of TEST_MYSQL_HOST and
// TEST_MYSQL_PORT (scripts/mariadb-sandbox env) with the MySQL provider registered, or 1 when
// they are not set or run throws (said on standard error, after the benchmark's name).
int BenchMain(const std::string& name, const std::vector<TBenchOption>& options, bool right,
              const std::function<int(const std::string& host, int port)>& run);

}  // namespace bench
