/*
 * Tests a lock by trying to take it without waiting, so the answer holds only for that moment.
 */
#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::snmp {

bool IsFileLocked(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
        return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A file removed since the stat counts as free, not held.
    if (fd < 0)
        return errno != ENOENT;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);  // releases the lock if it was taken
    return locked;
}

}  // namespace tarnwick::snmp
