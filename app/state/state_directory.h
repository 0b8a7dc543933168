#pragma once

#include <QString>

#include "app/settings/config_file.h"
#include "app/settings/service_settings.h"

namespace app {

// Where the service keeps what it must remember across a restart: $XDG_STATE_HOME/vx26, by
// default ~/.local/state/vx26 (a relative $XDG_STATE_HOME is ignored, as the base directory
// rules ask).
QString StateDirectory(const TEnvironment& environment);

// The document history of the database the settings name, in the state directory: one file per
// database, the server and port in its name, as two servers may each have a database screen.
QString DocumentHistoryPath(const QString& stateDirectory, const TServiceSettings& settings);

}  // namespace app
