/*
 * Gives a test a private folder under the system's temporary path and, on demand, a provisioned
 * database and key inside it.
 */
#include "Sandbox.h"

#include "Credentials.h"
#include "Database.h"
#include "Provision.h"

#include <cstdlib>
#include <stdexcept>

namespace tarnwick::testutils {

Sandbox::Sandbox()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in the buffer itself, so pattern holds the real name
    // after this call.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

Sandbox::~Sandbox()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::unique_ptr<store::Database> Sandbox::makeDatabase()
{
    store::provisionDatabase(databasePath());
    store::provisionKey(keyPath());
    return store::Database::open(databasePath());
}

std::string Sandbox::keyPath() const { return file(std::string(store::kCredentialKeyFile)); }

std::string binaryFolder() { return TARNWICK_BINARY_FOLDER; }
std::string sourceFolder() { return TARNWICK_SOURCE_FOLDER; }

}  // namespace tarnwick::testutils
