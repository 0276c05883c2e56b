// Installation step: creates tarnstore.sqlite and the credential key in the
// programs' folder (or the folder given) when they are absent. Existing files
// are never replaced; an existing database of an older schema version is
// upgraded in place, every row kept.
//
//   tarnwickinit [FOLDER] [--account NAME]
//       with --account, run as root: also creates the service's system
//       account NAME when absent and gives the folder, the programs, the
//       database and the key their owners and modes (see secureInstalledFolder).
//   tarnwickinit FOLDER --try-upgrade
//       tries the upgrade of an existing database in FOLDER in a transaction
//       rolled back, and fails, saying why, when it would fail (cmake
//       --install runs it before any program is replaced). Nothing changes.
//   tarnwickinit FOLDER --add-switch ADDRESS NAME
//       registers a switch (used by the demo); its read and write communities
//       are read from standard input, one a line, and stored encrypted.
#include "Credentials.h"
#include "Database.h"
#include "Provision.h"
#include "SchemaUpgrade.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tarnwickinit [FOLDER] [--account NAME]\n"
                         "       tarnwickinit FOLDER --try-upgrade\n"
                         "       tarnwickinit FOLDER --add-switch ADDRESS NAME   (communities on standard input)\n"
                         "Creates tarnstore.sqlite and the credential key in FOLDER (default: this program's\n"
                         "folder) when they are absent; never replaces existing ones, and brings an existing\n"
                         "database of an older schema version to this release's. With --account (as root)\n"
                         "also creates the service's system account when absent and sets the owners and modes\n"
                         "of the folder, the programs, the database and the key.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    using namespace tarnwick::store;
    std::vector<std::string> args(argv + 1, argv + argc);
    bool addSwitch = args.size() == 4 && args[1] == "--add-switch";
    if (args.size() == 2 && args[1] == "--try-upgrade") {
        const std::string db = (fs::path(args[0]) / "tarnstore.sqlite").string();
        if (!fs::exists(db))
            return 0;  // nothing to upgrade: the install step creates it
        try {
            const UpgradeOutcome trial = tryUpgrade(db);
            if (trial.upgraded())
                std::printf("%s: the upgrade from schema version %d to %d was tried and can be made\n", db.c_str(),
                            trial.from, trial.to);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tarnwickinit: %s\n", e.what());
            return 1;
        }
    }
    std::string folderArg, account;
    if (!addSwitch) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--account" && i + 1 < args.size() && !args[i + 1].empty())
                account = args[++i];
            else if (folderArg.empty() && !args[i].empty() && args[i][0] != '-')
                folderArg = args[i];
            else
                return usage();
        }
    }
    try {
        fs::path folder = addSwitch ? fs::path(args[0])
                          : !folderArg.empty() ? fs::path(folderArg)
                                               : fs::read_symlink("/proc/self/exe").parent_path();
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
                           {{":ip", args[2]},
                            {":login", creds.protect(readCommunity)},
                            {":telpass", creds.protect("")},
                            {":name", args[3]},
                            {":set", creds.protect(writeCommunity)}});
            std::printf("registered switch %s (%s)\n", args[2].c_str(), args[3].c_str());
            return 0;
        }
        if (provisionDatabase(db)) {
            std::printf("%s: created\n", db.c_str());
        } else {
            // Refuses a file that a later release has upgraded, and changes nothing in it.
            UpgradeOutcome upgrade = upgradeDatabase(db, [](const std::string& line) {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            });
            if (upgrade.upgraded())
                std::printf("%s: exists, upgraded from schema version %d to %d; every row kept\n", db.c_str(),
                            upgrade.from, upgrade.to);
            else
                std::printf("%s: exists, schema version %d, left as it is\n", db.c_str(), upgrade.to);
        }
        std::printf("%s: %s\n", key.c_str(), provisionKey(key) ? "created" : "exists, left as it is");
        // Programs are renamed into place, so what runs keeps its old file until it starts again.
        for (const auto& running : runningReplacedPrograms(folder.string())) {
            if (running.name == "tarnwicksvc")
                std::printf("tarnwicksvc (pid %d) still runs the program this installation replaced: restart the "
                            "service to run the new one (systemctl restart mvtarnwick)\n",
                            static_cast<int>(running.pid));
            else
                std::printf("%s (pid %d) still runs the program this installation replaced: the new one runs from "
                            "its next start\n",
                            running.name.c_str(), static_cast<int>(running.pid));
        }
        if (account.empty())
            return 0;
        if (::geteuid() != 0) {
            std::printf("not run as root: owners and modes left as they are; to run the service as %s, run\n"
                        "  sudo %s/tarnwicksvc INSTALL\n",
                        account.c_str(), fs::absolute(folder).string().c_str());
            return 0;
        }
        ServiceAccount service = provisionServiceAccount(account);
        if (service.created)
            std::printf("system user %s created (group %s)\n", service.name.c_str(), service.groupName.c_str());
        for (const auto& change : secureInstalledFolder(folder.string(), service.gid))
            std::printf("%s\n", change.c_str());
        std::printf("%s: members of group %s may run the console\n", folder.string().c_str(),
                    service.groupName.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwickinit: %s\n", e.what());
        return 1;
    }
}
