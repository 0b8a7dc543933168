#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/settings/config_file.h"
#include "platform/secret.h"

namespace app {

// vx26-query: runs one statement with the service's connection settings (or those the options
// give) and prints what the service reads: a line of field names, then a line per row with each
// field's value text, separated by tabs. Returns the exit status: 0, or 1 after printing an
// error to err. The environment tells where the configuration file and the state directory (with
// the known servers) are. passwordArgument is the value of --password as main took it out of the
// process's arguments, when it did.
int RunQueryTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const TEnvironment& environment,
                 std::shared_ptr<const platform::TSecret> passwordArgument = nullptr);

}  // namespace app
