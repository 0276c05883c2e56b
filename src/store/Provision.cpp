#include "Provision.h"

#include "Database.h"
#include "Schema.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::store {

namespace {

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool provisionDatabase(const std::string& path)
{
    if (exists(path))
        return false;
    // Build the file under a temporary name and move it in place whole, so a
    // failed creation never leaves a half-made database behind.
    std::string temp = path + ".new";
    std::remove(temp.c_str());
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char* error = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, tarnwick::kSchemaSql, nullptr, nullptr, &error);
    std::string message = rc == SQLITE_OK ? "" : (error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        std::remove(temp.c_str());
        throw DbError(message);
    }
    std::remove((temp + "-wal").c_str());
    std::remove((temp + "-shm").c_str());
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::string why = std::strerror(errno);
        std::remove(temp.c_str());
        throw DbError("cannot create " + path + ": " + why);
    }
    return true;
}

bool provisionKey(const std::string& path)
{
    if (sodium_init() < 0)
        throw DbError("libsodium could not be initialised");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw DbError("cannot create the credential key " + path + ": " + std::strerror(errno));
    }
    unsigned char key[32];
    randombytes_buf(key, sizeof key);
    ssize_t written = ::write(fd, key, sizeof key);
    sodium_memzero(key, sizeof key);
    ::fchmod(fd, 0640);
    ::close(fd);
    if (written != static_cast<ssize_t>(sizeof key)) {
        ::unlink(path.c_str());
        throw DbError("cannot write the credential key " + path);
    }
    return true;
}

}  // namespace tarnwick::store
