#include "bench/bench_command.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "data_access/mysql/mysql_uni_provider.h"

namespace bench {

bool ParseCommandLine(int argc, char** argv, const std::string& workName, TBenchRun& run,
                      const std::vector<TBenchOption>& options) {
    if (argc < 2 || argc % 2 != 0) {
        return false;
    }
    run.Program = argv[1];
    run.Work = (std::filesystem::temp_directory_path() / workName).string();
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--work") {
            run.Work = argv[i + 1];
            continue;
        }
        const auto option =
            std::find_if(options.begin(), options.end(),
                         [&](const TBenchOption& known) { return known.Name == name; });
        if (option == options.end()) {
            return false;
        }
        try {
            option->Set(argv[i + 1]);
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

int BenchMain(const std::string& name, const std::vector<TBenchOption>& options, bool right,
              const std::function<int(const std::string& host, int port)>& run) {
    if (!right) {
        std::cerr << "usage: " << name << " VX26";
        for (const TBenchOption& option : options) {
            std::cerr << " [" << option.Name << ' ' << option.Value << ']';
        }
        std::cerr << " [--work DIR]\n";
        return 2;
    }
    const char* host = std::getenv("TEST_MYSQL_HOST");
    const char* port = std::getenv("TEST_MYSQL_PORT");
    if (!host || !port) {
        std::cerr << name
                  << ": set TEST_MYSQL_HOST and TEST_MYSQL_PORT "
                     "(eval \"$(scripts/mariadb-sandbox env)\")\n";
        return 1;
    }
    data_access::mysql::RegisterMySQLUniProvider();
    try {
        return run(host, std::atoi(port));
    } catch (const std::exception& error) {
        std::cerr << name << ": " << error.what() << '\n';
        return 1;
    }
}

}  // namespace bench
