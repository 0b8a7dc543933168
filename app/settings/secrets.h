#pragma once

#include <QString>
#include <cstddef>
#include <memory>
#include <optional>

#include "app/settings/config_file.h"
#include "platform/secret.h"

namespace app {

// Keeps the memory of a program that holds a password out of core dumps and away from other
// processes of the same user (debuggers, /proc/PID/mem): the process is made non-dumpable,
// which the kernel also takes as "write no core", and its core size limit is set to 0 so that
// no core is written even where the system dumps non-dumpable processes for root
// (suid_dumpable 2). The programs call it first thing.
void ProtectSecrets();

// Takes the value of --password out of the process's arguments: the last one given is copied
// into a secret, and every one is overwritten in place, so that other users of the machine no
// longer see it in the list of processes (ps, /proc/PID/cmdline) and the program holds no other
// copy. The programs call it at the start, before taking their copy of the arguments; nothing
// when no --password is given.
std::shared_ptr<const platform::TSecret> HidePasswordArguments(int argc, char** argv);

// The bytes of a file, at most limit of them, read straight into a secret. Raises EConfigFile
// "FILE: cannot read the WHAT (reason)" or "FILE: the WHAT is larger than LIMIT bytes".
platform::TSecret ReadSecretFile(const QString& path, std::size_t limit, const char* what);

// The password a password file holds: its first line without the line break, straight into a
// secret. Raises EConfigFile "FILE: cannot read the password file (reason)".
std::shared_ptr<const platform::TSecret> ReadPasswordFile(const QString& path);

// Whether users other than the file's owner may read it.
bool ReadableByOthers(const QString& path);

// The warning a configuration file that holds a password while others may read it deserves,
// saying how to fix it; nothing for any other file.
std::optional<QString> ExposedPasswordWarning(const TConfigFile& file);

// The same warning for a password file that others may read; nothing when none is used.
std::optional<QString> ExposedPasswordFileWarning(const std::optional<QString>& passwordFile);

// The same warning for any file that holds a secret, which what names ("the status page's
// token"); nothing when the file is not there or only its owner may read it.
std::optional<QString> ExposedSecretFileWarning(const QString& path, const char* what);

}  // namespace app
