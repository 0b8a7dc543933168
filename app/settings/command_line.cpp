#include "app/settings/command_line.h"

#include <algorithm>
#include <charconv>

namespace app {

std::optional<int> ParseInteger(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

TCommandLine TCommandLine::Parse(const std::vector<std::string>& args,
                                 const std::set<std::string>& known,
                                 const std::set<std::string>& switches) {
    TCommandLine result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "--help") {
            result.Help = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            result.Arguments.push_back(arg);
            continue;
        }
        if (switches.contains(arg)) {
            result.Switches.insert(arg);
            continue;
        }
        std::string value;
        if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else if (known.contains(arg)) {
            throw EUsage(arg + " needs a value");
        }
        if (switches.contains(arg)) {
            throw EUsage(arg + " takes no value");
        }
        if (!known.contains(arg)) {
            throw EUsage("unknown option " + arg);
        }
        result.Options[arg] = value;
        result.Repeated[arg].push_back(value);
    }
    return result;
}

std::string TCommandLine::Value(const std::string& name, const std::string& fallback) const {
    const auto found = Options.find(name);
    return found == Options.end() ? fallback : found->second;
}

int TCommandLine::Number(const std::string& name, int fallback, int low, int high) const {
    const auto found = Options.find(name);
    if (found == Options.end()) {
        return fallback;
    }
    const std::optional<int> value = ParseInteger(found->second, low, high);
    if (!value) {
        std::string what = name.substr(2);
        std::replace(what.begin(), what.end(), '-', ' ');
        throw EUsage("invalid " + what + ": " + found->second);
    }
    return *value;
}

int TCommandLine::Port(const std::string& name, int fallback) const {
    return Number(name, fallback, 0, MaxPort);
}

int TCommandLine::Seconds(const std::string& name, int fallback) const {
    return Number(name, fallback, 0, MaxSeconds);
}

}  // namespace app
