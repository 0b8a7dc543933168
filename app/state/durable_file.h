#pragma once

#include <QByteArray>
#include <QString>

namespace app {

// Makes the directory and those above it that are missing, for this user only; the errno of the
// first that cannot be made, or 0.
int MakePrivateDirectories(const QString& directory);

// Writes content into a new file beside path (path + ".new", for this user only), syncs it and
// renames it over path, then syncs the directory: a crash at any point leaves either the old file
// or the new one, each whole. The errno of the step that failed, or 0.
int ReplaceFile(const QString& path, const QByteArray& content);

}  // namespace app
