#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.h"

namespace app {

// The largest TCP port, and the most seconds a timeout may be: a year, what the protocol client
// takes for no limit.
inline constexpr int MaxPort = 65535;
inline constexpr int MaxSeconds = 31536000;

// The whole text as a decimal number from low to high; nullopt for anything else.
std::optional<int> ParseInteger(std::string_view text, int low, int high);

// A mistake in the command line, said in the message.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line of "--name value" or "--name=value" options, switches without a value (among
// them "--help") and plain arguments.
struct TCommandLine {
    // The last value of each option given.
    std::map<std::string, std::string> Options;
    // Every value of each option, in the order given (for options that may be repeated).
    std::map<std::string, std::vector<std::string>> Repeated;
    std::set<std::string> Switches;
    std::vector<std::string> Arguments;
    bool Help = false;
    // The value of --password as the program took it out of its arguments before parsing them
    // (HidePasswordArguments); Options then holds only what overwrote it.
    std::shared_ptr<const platform::TSecret> PasswordArgument;

    // Raises EUsage for an option not among known or switches (names with their "--"), an
    // option without a value and a switch with one.
    static TCommandLine Parse(const std::vector<std::string>& args,
                              const std::set<std::string>& known,
                              const std::set<std::string>& switches = {});
    // The option's value, or fallback when it was not given.
    std::string Value(const std::string& name, const std::string& fallback) const;
    // A TCP port, 0 to 65535; raises EUsage "invalid port: <text>" (for --port).
    int Port(const std::string& name, int fallback) const;
    // A number of seconds, 0 to a year; raises EUsage "invalid command timeout: <text>" (for
    // --command-timeout).
    int Seconds(const std::string& name, int fallback) const;

private:
    // The option's whole text as a decimal number from low to high; EUsage "invalid <the name
    // without its dashes>: <text>" otherwise.
    int Number(const std::string& name, int fallback, int low, int high) const;
};

}  // namespace app
