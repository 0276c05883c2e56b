// Installation step: creates tarnstore.sqlite and the credential key in the
// programs' folder (or the folder given) when they are absent. Existing files
// are never touched.
#include "Credentials.h"
#include "Database.h"
#include "Provision.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
        std::fprintf(stderr, "usage: tarnwickinit [FOLDER]\n"
                             "Creates tarnstore.sqlite and the credential key in FOLDER (default: this "
                             "program's folder) when they are absent.\n");
        return 2;
    }
    try {
        fs::path folder = argc == 2 ? fs::path(argv[1]) : fs::read_symlink("/proc/self/exe").parent_path();
        std::string db = (folder / "tarnstore.sqlite").string();
        std::string key = (folder / std::string(tarnwick::store::kCredentialKeyFile)).string();
        std::printf("%s: %s\n", db.c_str(),
                    tarnwick::store::provisionDatabase(db) ? "created" : "exists, left as it is");
        std::printf("%s: %s\n", key.c_str(),
                    tarnwick::store::provisionKey(key) ? "created" : "exists, left as it is");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwickinit: %s\n", e.what());
        return 1;
    }
}
