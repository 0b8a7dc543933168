// Compares our client's cost with libmariadb's: streaming a million rows, plain and compressed,
// many small round trips, and keeping a million rows in memory with every value converted (our
// record set against libmariadb's stored result and hand conversion). The clients alternate
// within each round so that both meet the same server and network conditions; the report gives
// medians over the rounds.
//
// Reads TEST_MYSQL_HOST, TEST_MYSQL_PORT, TEST_MYSQL_USER and TEST_MYSQL_DATABASE (the user has
// no password). For a reduced run: FETCH_BENCH_ROUNDS, FETCH_BENCH_ROWS and
// FETCH_BENCH_ROUND_TRIPS. FETCH_BENCH_TLS=1 adds each workload again over TLS, both clients
// required to negotiate the same cipher.
//
// FETCH_BENCH_COUNT="WORKLOAD CLIENT" (a workload's key, "ours" or "libmariadb") runs that one
// workload for that client once to warm up, then once inside CountedRun for an instruction
// counter (scripts/bench-instructions), and prints how many rows or round trips it did.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_table.h"
#include "bench/counted_run.h"
#include "bench/measure.h"

namespace bench {

namespace {

constexpr int Ours = 0;
constexpr int Theirs = 1;
constexpr std::array<const char*, 2> ClientNames = {"our client", "libmariadb"};
// How FETCH_BENCH_COUNT names the clients.
constexpr std::array<const char*, 2> ClientKeys = {"ours", "libmariadb"};

// Slices of the round trips per round: many short turns, each still long against the clock's
// resolution.
constexpr long RoundTripSlices = 20;

struct TCountRequest {
    std::string Workload;
    int Client = Ours;
};

struct TOptions {
    long Rounds = 5;
    long Rows = long(BenchTableRows);
    long RoundTrips = 20000;
    bool Tls = false;
    std::optional<TCountRequest> Count;
};

std::string RequiredEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        throw std::runtime_error(std::string(name) +
                                 " is not set: run scripts/bench, or start scripts/mariadb-sandbox "
                                 "and eval its env");
    }
    return value;
}

long PositiveEnv(const char* name, long fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return fallback;
    }
    const long parsed = std::strtol(value, nullptr, 10);
    if (parsed <= 0) {
        throw std::runtime_error(std::string(name) + " must be a positive number");
    }
    return parsed;
}

std::optional<TCountRequest> ReadCountRequest() {
    const char* value = std::getenv("FETCH_BENCH_COUNT");
    if (!value || !*value) {
        return std::nullopt;
    }
    const std::string text = value;
    const std::size_t space = text.find(' ');
    TCountRequest request;
    request.Workload = text.substr(0, space);
    const std::string client = space == std::string::npos ? "" : text.substr(space + 1);
    const auto known = std::find(ClientKeys.begin(), ClientKeys.end(), client);
    if (known == ClientKeys.end()) {
        throw std::runtime_error(
            "FETCH_BENCH_COUNT must be \"WORKLOAD ours\" or "
            "\"WORKLOAD libmariadb\", not \"" +
            text + "\"");
    }
    request.Client = int(known - ClientKeys.begin());
    return request;
}

TOptions ReadOptions() {
    TOptions options;
    options.Rounds = PositiveEnv("FETCH_BENCH_ROUNDS", options.Rounds);
    options.Rows = std::min(PositiveEnv("FETCH_BENCH_ROWS", options.Rows), options.Rows);
    options.RoundTrips = PositiveEnv("FETCH_BENCH_ROUND_TRIPS", options.RoundTrips);
    const char* tls = std::getenv("FETCH_BENCH_TLS");
    options.Tls = tls && std::string(tls) == "1";
    options.Count = ReadCountRequest();
    return options;
}

TServerAddress ReadAddress() {
    TServerAddress address;
    address.Host = RequiredEnv("TEST_MYSQL_HOST");
    address.Port = std::stoi(RequiredEnv("TEST_MYSQL_PORT"));
    address.User = RequiredEnv("TEST_MYSQL_USER");
    address.Database = RequiredEnv("TEST_MYSQL_DATABASE");
    return address;
}

// A compressed workload that silently ran uncompressed would measure the wrong thing.
void RequireCompression(TBenchClient& client, const char* name) {
    const std::string state = client.QueryValue(
        "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
        "WHERE VARIABLE_NAME = 'COMPRESSION'");
    if (state != "ON") {
        throw std::runtime_error(
            std::string(name) + ": compression was asked for but the connection is not compressed");
    }
}

// Both clients of a workload, connected alike; made when a workload first needs them.
class TClientPool {
public:
    explicit TClientPool(TServerAddress address) : faddress(std::move(address)) {}

    std::array<TBenchClient*, 2> Clients(const TConnectOptions& options) {
        const auto key = std::make_pair(options.Compress, options.Tls);
        auto found = fclients.find(key);
        if (found == fclients.end()) {
            found = fclients.emplace(key, Connect(options)).first;
        }
        return {found->second[Ours].get(), found->second[Theirs].get()};
    }

private:
    using TPair = std::array<std::unique_ptr<TBenchClient>, 2>;

    TPair Connect(const TConnectOptions& options) {
        TPair pair = {ConnectOurClient(faddress, options), ConnectLibmariadb(faddress, options)};
        for (const int client : {Ours, Theirs}) {
            if (options.Compress) {
                RequireCompression(*pair[client], ClientNames[client]);
            }
        }
        // The same cipher for both, or the comparison weighs different work.
        if (options.Tls && pair[Ours]->TlsCipher() != pair[Theirs]->TlsCipher()) {
            throw std::runtime_error("the clients negotiated different ciphers: " +
                                     pair[Ours]->TlsCipher() + " and " + pair[Theirs]->TlsCipher());
        }
        return pair;
    }

    TServerAddress faddress;
    std::map<std::pair<bool, bool>, TPair> fclients;
};

// Every stream of the run must see what the first one saw.
class TStreamCheck {
public:
    explicit TStreamCheck(std::uint64_t rows) : frows(rows) {}

    void Check(const TStreamTotals& totals, const std::string& who) {
        if (totals.Rows != frows) {
            throw std::runtime_error(who + " streamed " + std::to_string(totals.Rows) +
                                     " rows instead of " + std::to_string(frows));
        }
        if (!ffirst) {
            ffirst = totals;
            ffirstWho = who;
        } else if (!(totals == *ffirst)) {
            throw std::runtime_error("checksums differ: " + who + " saw " + Describe(totals) +
                                     ", " + ffirstWho + " saw " + Describe(*ffirst));
        }
    }

private:
    static std::string Describe(const TStreamTotals& t) {
        return "rows=" + std::to_string(t.Rows) + " nulls=" + std::to_string(t.Nulls) +
               " bytes=" + std::to_string(t.Bytes) + " checksum=" + std::to_string(t.Checksum);
    }

    std::uint64_t frows;
    std::optional<TStreamTotals> ffirst;
    std::string ffirstWho;
};

using TWork = std::function<void(TBenchClient&, const std::string& who, int slice)>;

struct TWorkload {
    // Names the workload in FETCH_BENCH_COUNT and in the ratio line.
    std::string Key;
    std::string Name;
    TConnectOptions Connection;
    // A round's work comes in slices and the clients take turns slice by slice, so that short
    // swings of the server's latency hit both alike.
    int Slices;
    // The rows or round trips of one round, and which of them it is.
    long Units;
    const char* UnitName;
    TWork Run;
    // Indexed by Ours and Theirs.
    std::array<std::vector<TSample>, 2> Samples{};

    double MedianCpu(int client) const { return Median(Column(client, &TSample::Cpu)); }
    double MedianWall(int client) const { return Median(Column(client, &TSample::Wall)); }
    double CpuRatio() const { return MedianCpu(Ours) / MedianCpu(Theirs); }

private:
    std::vector<double> Column(int client, double TSample::*member) const {
        std::vector<double> values;
        for (const TSample& sample : Samples[client]) {
            values.push_back(sample.*member);
        }
        return values;
    }
};

std::string Who(int client, const TWorkload& workload) {
    return std::string(ClientNames[client]) + ", " + workload.Name;
}

// One client's whole round of a workload, slice after slice.
void RunAll(TWorkload& workload, TBenchClient& client, const std::string& who) {
    for (int slice = 0; slice < workload.Slices; ++slice) {
        workload.Run(client, who, slice);
    }
}

void PrintSample(long round, const TWorkload& workload, int client) {
    const TSample& sample = workload.Samples[client].back();
    std::printf("round %ld  %-26s %-10s  cpu %9.1f ms  wall %9.1f ms\n", round,
                workload.Name.c_str(), ClientNames[client], sample.Cpu * 1e3, sample.Wall * 1e3);
    std::fflush(stdout);
}

void PrintReport(const std::vector<TWorkload>& workloads, long rounds) {
    std::printf("\nmedians of %ld rounds (CPU: the benchmark thread's CPU time)\n", rounds);
    std::printf("%-26s %12s %15s %7s %12s %16s\n", "workload", "our CPU", "libmariadb CPU", "ratio",
                "our wall", "libmariadb wall");
    for (const TWorkload& w : workloads) {
        std::printf("%-26s %9.1f ms %12.1f ms %7.2f %9.1f ms %13.1f ms\n", w.Name.c_str(),
                    w.MedianCpu(Ours) * 1e3, w.MedianCpu(Theirs) * 1e3, w.CpuRatio(),
                    w.MedianWall(Ours) * 1e3, w.MedianWall(Theirs) * 1e3);
    }
    const char* separator = "";
    for (const TWorkload& w : workloads) {
        std::printf("%s%s_ratio=%.2f", separator, w.Key.c_str(), w.CpuRatio());
        separator = " ";
    }
    std::printf("\n");
}

void Time(std::vector<TWorkload>& workloads, TClientPool& pool, long rounds) {
    for (long round = 1; round <= rounds; ++round) {
        for (TWorkload& workload : workloads) {
            const std::array<TBenchClient*, 2> clients = pool.Clients(workload.Connection);
            std::array<TSample, 2> sums{};
            for (int slice = 0; slice < workload.Slices; ++slice) {
                // Who goes first alternates, so that neither always meets a warmer or a busier
                // server.
                const std::array<int, 2> order = (round + slice) % 2
                                                     ? std::array<int, 2>{Ours, Theirs}
                                                     : std::array<int, 2>{Theirs, Ours};
                for (const int client : order) {
                    const std::string who = Who(client, workload);
                    const TSample sample =
                        Measure([&] { workload.Run(*clients[client], who, slice); });
                    sums[client].Cpu += sample.Cpu;
                    sums[client].Wall += sample.Wall;
                }
            }
            for (const int client : {Ours, Theirs}) {
                workload.Samples[client].push_back(sums[client]);
                PrintSample(round, workload, client);
            }
        }
    }
    PrintReport(workloads, rounds);
}

// The first run connects the record set and sizes every buffer; only the second is counted.
void Count(std::vector<TWorkload>& workloads, TClientPool& pool, const TCountRequest& request) {
    const auto found = std::find_if(workloads.begin(), workloads.end(),
                                    [&](const TWorkload& w) { return w.Key == request.Workload; });
    if (found == workloads.end()) {
        throw std::runtime_error("FETCH_BENCH_COUNT: no workload " + request.Workload);
    }
    TWorkload& workload = *found;
    TBenchClient& client = *pool.Clients(workload.Connection)[request.Client];
    const std::string who = Who(request.Client, workload);
    RunAll(workload, client, who);
    CountedRun([&] { RunAll(workload, client, who); });
    std::printf("counted %s %s: %ld %s\n", workload.Key.c_str(), ClientKeys[request.Client],
                workload.Units, workload.UnitName);
}

int Run() {
    const TOptions options = ReadOptions();
    TClientPool pool(ReadAddress());

    TBenchClient& first = *pool.Clients({})[Ours];
    std::printf("server %s, libmariadb %s\n", first.QueryValue("SELECT VERSION()").c_str(),
                LibmariadbVersion().c_str());
    EnsureBenchTable(first);

    std::string select = "SELECT * FROM bench_rows";
    if (options.Rows < long(BenchTableRows)) {
        select += " LIMIT " + std::to_string(options.Rows);
    }
    TStreamCheck streamCheck(std::uint64_t(options.Rows));
    const TWork stream = [&](TBenchClient& client, const std::string& who, int) {
        streamCheck.Check(client.Stream(select), who);
    };
    const int roundTripSlices = int(std::min(RoundTripSlices, options.RoundTrips));
    const TWork roundTrips = [&](TBenchClient& client, const std::string& who, int slice) {
        const long count = options.RoundTrips * (slice + 1) / roundTripSlices -
                           options.RoundTrips * slice / roundTripSlices;
        if (client.RoundTrips(int(count)) != std::uint64_t(count)) {
            throw std::runtime_error(who + ": SELECT 1 did not return 1 every time");
        }
    };
    const TWork store = [&](TBenchClient& client, const std::string& who, int) {
        if (client.Store(select) != std::uint64_t(options.Rows)) {
            throw std::runtime_error(who + ": did not keep every row");
        }
    };
    const std::string rows = std::to_string(options.Rows);
    const TConnectOptions plain;
    const TConnectOptions compressed{.Compress = true};
    std::vector<TWorkload> workloads = {
        {"fetch", "streaming " + rows + " rows", plain, 1, options.Rows, "rows", stream},
        {"roundtrip", "SELECT 1 x " + std::to_string(options.RoundTrips), plain, roundTripSlices,
         options.RoundTrips, "round trips", roundTrips},
        {"compressed", "compressed " + rows + " rows", compressed, 1, options.Rows, "rows", stream},
        {"store", "store " + rows + " rows", plain, 1, options.Rows, "rows", store},
    };
    if (options.Tls) {
        const std::size_t unencrypted = workloads.size();
        for (std::size_t i = 0; i < unencrypted; ++i) {
            TWorkload encrypted = workloads[i];
            encrypted.Key += "_tls";
            encrypted.Name += " TLS";
            encrypted.Connection.Tls = true;
            workloads.push_back(std::move(encrypted));
        }
    }

    if (options.Count) {
        Count(workloads, pool, *options.Count);
    } else {
        Time(workloads, pool, options.Rounds);
    }
    return 0;
}

}  // namespace

}  // namespace bench

int main() {
    try {
        return bench::Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fetch_bench: %s\n", e.what());
        return 1;
    }
}
