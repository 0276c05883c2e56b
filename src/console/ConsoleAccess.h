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

}  // namespace tarnwick::console
