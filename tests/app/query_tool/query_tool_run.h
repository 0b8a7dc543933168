#pragma once

#include <QString>
#include <QTemporaryDir>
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
// test gives directories; its state (the known servers) goes to a directory of the test process
// unless the test gives one.
inline TRun RunTool(const std::vector<std::string>& args, const QString& configHome = {},
                    const QString& stateHome = {}) {
    static const QTemporaryDir processState;
    std::ostringstream out;
    std::ostringstream err;
    const int status = app::RunQueryTool(args, out, err, [&](const char* name) {
        const std::string variable = name;
        if (variable == "XDG_CONFIG_HOME" && !configHome.isEmpty()) {
            return configHome;
        }
        if (variable == "XDG_STATE_HOME") {
            return stateHome.isEmpty() ? processState.path() : stateHome;
        }
        return variable.starts_with("XDG_CONFIG_") ? QStringLiteral("/nonexistent") : QString();
    });
    return {status, out.str(), err.str()};
}

}  // namespace query_tool_test
