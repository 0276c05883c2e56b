#pragma once

#include <QString>

#include <optional>
#include <string>

namespace tarnwick::console {

// What keeps the user running the console from using the database in folder
// (which ends with a path separator): reading and writing tarnstore.sqlite,
// making SQLite's -wal and -shm files beside it or using them, reading the
// credential key. The text says what to do, in the console's language and in
// English. Nothing when the user has access, and nothing when there is no
// database at all: the main window reports that with SQLite's own text.
std::optional<QString> databaseAccessProblem(const std::string& folder);

// What the schema version of the database in folder means for the console,
// which never changes the schema: a file older than this release's is used
// as it is (the service or the install step upgrades it; until then the
// views may be slow), a newer one is refused. Nothing when the versions
// match or the file cannot be read (the main window reports that).
struct VersionNote {
    QString text;  // in the console's language and in English
    bool refused = false;
};
std::optional<VersionNote> databaseVersionNote(const std::string& folder);

// Shows the note in a modal box under the main window's caption, its button
// in Chinese as the other boxes have it: a refusal as an error, an older
// file as a warning.
void showVersionNote(const VersionNote& note);

}  // namespace tarnwick::console
