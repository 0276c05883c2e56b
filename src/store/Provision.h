#pragma once

#include <string>

namespace tarnwick::store {

// Installation only: the programs themselves never create the database.

// Creates the monitoring database at path from the schema when no file is
// there; an existing file is left untouched. Returns true when it created one.
bool provisionDatabase(const std::string& path);

// Creates a new random credential key at path (mode 0640) when none is
// there. Returns true when it created one.
bool provisionKey(const std::string& path);

}  // namespace tarnwick::store
