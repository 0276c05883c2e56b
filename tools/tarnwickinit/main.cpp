// Installation step: creates tarnstore.sqlite and the credential key in the
// programs' folder (or the folder given) when they are absent. Existing files
// are never touched.
//
//   tarnwickinit [FOLDER]
//   tarnwickinit FOLDER --add-switch ADDRESS NAME
//       registers a switch (used by the demo); its read and write communities
//       are read from standard input, one a line, and stored encrypted.
#include "Credentials.h"
#include "Database.h"
#include "Provision.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tarnwickinit [FOLDER]\n"
                         "       tarnwickinit FOLDER --add-switch ADDRESS NAME   (communities on standard input)\n"
                         "Creates tarnstore.sqlite and the credential key in FOLDER (default: this program's\n"
                         "folder) when they are absent; never touches existing ones.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    using namespace tarnwick::store;
    bool addSwitch = argc == 5 && std::string(argv[2]) == "--add-switch";
    if (!(argc <= 2 || addSwitch) || (argc == 2 && std::string(argv[1]).rfind("-", 0) == 0))
        return usage();
    try {
        fs::path folder = argc >= 2 ? fs::path(argv[1]) : fs::read_symlink("/proc/self/exe").parent_path();
        std::string db = (folder / "tarnstore.sqlite").string();
        std::string key = (folder / std::string(kCredentialKeyFile)).string();
        if (addSwitch) {
            std::string readCommunity, writeCommunity;
            if (!std::getline(std::cin, readCommunity) || !std::getline(std::cin, writeCommunity) ||
                readCommunity.empty()) {
                std::fprintf(stderr, "tarnwickinit: give the read and the write community on standard input\n");
                return 2;
            }
            Credentials creds(key);
            auto database = Database::open(db);
            database->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_telaccount, "
                           "switch_telpass, switch_name, switch_settype, switch_snmpset, switch_telport, "
                           "switch_teldisport, switch_telenport, switch_isport, switch_ismail, switch_export, "
                           "switch_isfport, switch_isfmail, switch_rx, switch_tx, switch_queryip, switch_swtype) "
                           "values (:ip, :login, '', :telpass, :name, 0, :set, '23', '', '', 'N', 'N', '', "
                           "'N', 'N', 0, 0, 'N', '')",
                           {{":ip", std::string(argv[3])},
                            {":login", creds.protect(readCommunity)},
                            {":telpass", creds.protect("")},
                            {":name", std::string(argv[4])},
                            {":set", creds.protect(writeCommunity)}});
            std::printf("registered switch %s (%s)\n", argv[3], argv[4]);
            return 0;
        }
        std::printf("%s: %s\n", db.c_str(), provisionDatabase(db) ? "created" : "exists, left as it is");
        std::printf("%s: %s\n", key.c_str(), provisionKey(key) ? "created" : "exists, left as it is");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwickinit: %s\n", e.what());
        return 1;
    }
}
