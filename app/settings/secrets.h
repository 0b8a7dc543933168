#pragma once

#include <QString>
#include <optional>

#include "app/settings/config_file.h"
#include "platform/text.h"

namespace app {

// Overwrites the values of --password in the process's arguments, so that other users of the
// machine no longer see them in the list of processes (ps, /proc/PID/cmdline). The programs call
// it at the start, after taking their copy of the arguments.
void HidePasswordArguments(int argc, char** argv);

// The password a password file holds: its first line without the line break. Raises
// EConfigFile "FILE: cannot read the password file (reason)".
platform::String ReadPasswordFile(const QString& path);

// Whether users other than the file's owner may read it.
bool ReadableByOthers(const QString& path);

// The warning a configuration file that holds a password while others may read it deserves,
// saying how to fix it; nothing for any other file.
std::optional<QString> ExposedPasswordWarning(const TConfigFile& file);

}  // namespace app
