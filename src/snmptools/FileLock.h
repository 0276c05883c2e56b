#pragma once

#include <string>

namespace tarnwick::snmp {

// True while the file at path is held: it exists and an exclusive advisory
// lock (flock) on it cannot be taken now, or it cannot be opened for reading
// and writing. False when no file exists there, or when the lock can be taken
// (it is released again at once).
//
// The walk tool's output file is locked by the runner before the tool starts
// and the tool inherits the locked descriptor as its standard output, so the
// lock lasts exactly as long as the tool (or anything it started) still has
// the file open for writing.
bool IsFileLocked(const std::string& path);

}  // namespace tarnwick::snmp
