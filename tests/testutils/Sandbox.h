#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tarnwick::store {
class Database;
}

namespace tarnwick::testutils {

// A fresh temporary folder per test, removed with everything in it at the end.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Creates tarnstore.sqlite (and the credential key) in the folder as the
    // install step does, and opens it.
    std::unique_ptr<store::Database> makeDatabase();
    std::string databasePath() const { return file("tarnstore.sqlite"); }
    std::string keyPath() const;

private:
    std::filesystem::path path_;
};

// The folder of the built programs (tarnwicksvc, oidcrawl, ...).
std::string binaryFolder();
// The source tree's top folder.
std::string sourceFolder();

}  // namespace tarnwick::testutils
