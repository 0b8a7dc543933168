/*
 * Starts the service as a child process with posix_spawn. Its standard input comes from /dev/null,
 * and its output and errors both go to a log file in the benchmark's directory. Its environment is
 * the benchmark's, minus the display, journal, systemd-notification and XDG variables, with XDG
 * config, state and runtime set to directories under that directory. Running polls waitpid without
 * blocking and records the end once the child is reaped. The destructor uses it to send SIGTERM,
 * poll every 50 ms up to EndLimit, and only then send SIGKILL.
 */
#include "bench/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

// The process's own environment, the base that ServiceEnvironment filters.
extern char** environ;

namespace bench {

namespace {

// How long the service gets to end on SIGTERM before it is killed.
constexpr auto EndLimit = std::chrono::seconds(10);

// The benchmark's environment without what would lead the service elsewhere: a display, the
// journal, systemd's notifications, the user's configuration and state.
std::vector<std::string> ServiceEnvironment(const std::string& directory) {
    // Matched as prefixes: "XDG_" drops every XDG variable, while "DISPLAY=" drops only a variable
    // named exactly DISPLAY, not one such as DISPLAYS.
    const std::vector<std::string> dropped = {
        "DISPLAY=", "WAYLAND_DISPLAY=", "JOURNAL_STREAM=", "NOTIFY_SOCKET=",
        "XDG_",     "QT_QPA_PLATFORM="};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        bool drop = false;
        for (const std::string& prefix : dropped) {
            drop = drop || variable.starts_with(prefix);
        }
        if (!drop) {
            environment.push_back(variable);
        }
    }
    // create_directories does nothing when a directory already exists, so a work directory can be
    // reused.
    for (const char* place : {"config", "state", "runtime"}) {
        std::filesystem::create_directories(directory + "/" + place);
    }
    // Owner-only access on the runtime directory, as the XDG base directory rules ask of
    // XDG_RUNTIME_DIR.
    std::filesystem::permissions(directory + "/runtime", std::filesystem::perms::owner_all);
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("XDG_CONFIG_HOME=" + directory + "/config");
    // Pointing the config search path at the same directory keeps system-wide configuration from
    // being read.
    environment.push_back("XDG_CONFIG_DIRS=" + directory + "/config");
    environment.push_back("XDG_STATE_HOME=" + directory + "/state");
    environment.push_back("XDG_RUNTIME_DIR=" + directory + "/runtime");
    return environment;
}

// The pointers point into the strings' own buffers, so they are valid only while texts lives
// unchanged. The trailing nullptr ends the array, as posix_spawn's argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

TServiceProcess::TServiceProcess(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::string& directory)
    : FLogPath(directory + "/vx26.log") {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = ServiceEnvironment(directory);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> environmentPointers = Pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child in this order. The dup2 must come after stdout is opened
    // so that stderr shares the truncated log file.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, FLogPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // posix_spawn returns the error number instead of setting errno, hence strerror(error).
    // Without PATH search, program must be a path.
    const int error = posix_spawn(&FPid, program.c_str(), &actions, nullptr, argvPointers.data(),
                                  environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
}

TServiceProcess::~TServiceProcess() {
    if (!Running()) {
        return;
    }
    kill(FPid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + EndLimit;
    while (Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (Running()) {
        kill(FPid, SIGKILL);
        // Reaps the killed child so it does not stay a zombie. SIGKILL cannot be caught, so this
        // blocking wait ends.
        waitpid(FPid, nullptr, 0);
    }
}

bool TServiceProcess::Running() {
    // WNOHANG makes waitpid return 0 while the child runs. FEnded is cached because a second
    // waitpid on a reaped child returns -1, not FPid, and would make it look running again.
    if (!FEnded && waitpid(FPid, nullptr, WNOHANG) == FPid) {
        FEnded = true;
    }
    return !FEnded;
}

std::vector<std::string> ServiceArguments(const std::string& host, int port,
                                          const std::string& database, const std::string& status,
                                          const std::vector<std::string>& printers) {
    // The printers follow as repeated --printer options, in the given order.
    std::vector<std::string> arguments = {"--server", host,   "--port",     std::to_string(port),
                                          "--user",   "root", "--database", database,
                                          "--status", status};
    for (const std::string& uri : printers) {
        arguments.push_back("--printer");
        arguments.push_back(uri);
    }
    return arguments;
}

}  // namespace bench
