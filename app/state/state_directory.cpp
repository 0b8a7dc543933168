/*
 * Derives the paths of the service's state files from the environment and the database settings.
 */
#include "app/state/state_directory.h"

#include <QDir>
#include <QUrl>

#include "app/settings/qt_text.h"

namespace app {

QString StateDirectory(const TEnvironment& environment) {
    QString base = environment("XDG_STATE_HOME");
    // Example: XDG_STATE_HOME empty or "state", with HOME "/home/u", gives
    // /home/u/.local/state/vx26.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        QString home = environment("HOME");
        if (home.isEmpty()) {
            home = QDir::homePath();
        }
        base = QDir(home).filePath(QStringLiteral(".local/state"));
    }
    return QDir(base).filePath(QStringLiteral("vx26"));
}

namespace {

// DATABASE@SERVER:PORT, the database's file in the state directory with the ending given.
QString DatabaseFile(const QString& stateDirectory, const TServiceSettings& settings,
                     const QString& ending) {
    // The database and server text are percent-encoded, so a slash, colon, comma or at sign in
    // them cannot add a directory or blur the fields. Port 0 becomes 3306: screen, localhost and 0
    // give screen@localhost:3306.history.
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(Q(settings.Database)) + '@' +
                                             QUrl::toPercentEncoding(Q(settings.Server)) + ':') +
                         QString::number(settings.Port == 0 ? 3306 : settings.Port) + ending;
    return QDir(stateDirectory).filePath(name);
}

}  // namespace

QString DocumentHistoryPath(const QString& stateDirectory, const TServiceSettings& settings) {
    return DatabaseFile(stateDirectory, settings, QStringLiteral(".history"));
}

}  // namespace app
