#pragma once

#include <QString>
#include <sstream>
#include <string>
#include <vector>

#include "app/query_tool/query_tool.h"

namespace query_tool_test {

struct TRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the query tool in the environment of a machine without a configuration file, unless a
// test gives directories.
inline TRun RunTool(const std::vector<std::string>& args, const QString& configHome = {}) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app::RunQueryTool(args, out, err, [&](const char* name) {
        const std::string variable = name;
        if (variable == "XDG_CONFIG_HOME" && !configHome.isEmpty()) {
            return configHome;
        }
        return variable.starts_with("XDG_CONFIG_") ? QStringLiteral("/nonexistent") : QString();
    });
    return {status, out.str(), err.str()};
}

}  // namespace query_tool_test
