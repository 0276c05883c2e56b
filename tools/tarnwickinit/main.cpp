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
//   tarnwickinit FOLDER --add-switch ADDRESS NAME [USER OPTIONS]
//       registers a switch (used by the demo); its read and write communities
//       are read from standard input, one a line, and stored encrypted.
//       With --user NAME the switch is asked with SNMPv3 instead: --level
//       (noAuthNoPriv, authNoPriv, authPriv; authPriv unless given), --auth
//       (SHA-256 unless given), --priv (AES unless given), --context; and
//       --write-user NAME with --write-level, --write-auth, --write-priv,
//       --write-context for a separate user of the sets. Standard input then
//       holds the passphrases that the levels use, one a line: the read
//       user's authentication and privacy passphrases, then the write
//       user's; never on the command line.
#include "Credentials.h"
#include "Database.h"
#include "Provision.h"
#include "SchemaUpgrade.h"
#include "SwitchSecurity.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tarnwickinit [FOLDER] [--account NAME]\n"
                         "       tarnwickinit FOLDER --try-upgrade\n"
                         "       tarnwickinit FOLDER --add-switch ADDRESS NAME   (communities on standard input)\n"
                         "       tarnwickinit FOLDER --add-switch ADDRESS NAME --user USER [--level LEVEL]\n"
                         "           [--auth PROTOCOL] [--priv PROTOCOL] [--context NAME] [--write-user USER\n"
                         "           [--write-level ...] [--write-auth ...] [--write-priv ...] [--write-context ...]]\n"
                         "           (SNMPv3; the passphrases the levels use on standard input, one a line)\n"
                         "Creates tarnstore.sqlite and the credential key in FOLDER (default: this program's\n"
                         "folder) when they are absent; never replaces existing ones, and brings an existing\n"
                         "database of an older schema version to this release's. With --account (as root)\n"
                         "also creates the service's system account when absent and sets the owners and modes\n"
                         "of the folder, the programs, the database and the key.\n");
    return 2;
}

// An SNMPv3 user of --add-switch: its options (prefix "" or "write-"), its
// passphrases from standard input. Throws std::runtime_error with the reason.
std::optional<tarnwick::snmp::UsmUser> userOf(std::map<std::string, std::string>& options, const std::string& prefix)
{
    using namespace tarnwick::snmp;
    auto take = [&](const std::string& name) -> std::optional<std::string> {
        auto found = options.find("--" + prefix + name);
        if (found == options.end())
            return std::nullopt;
        std::string value = found->second;
        options.erase(found);
        return value;
    };
    auto name = take("user");
    auto level = take("level");
    auto auth = take("auth");
    auto priv = take("priv");
    auto context = take("context");
    if (!name) {
        if (level || auth || priv || context)
            throw std::runtime_error("--" + prefix + "level, --" + prefix + "auth, --" + prefix + "priv and --" +
                                     prefix + "context need --" + prefix + "user");
        return std::nullopt;
    }
    UsmUser user;
    user.name = *name;
    if (user.name.empty())
        throw std::runtime_error("--" + prefix + "user needs a name");
    auto parsed = [&](const std::optional<std::string>& text, auto parse, auto fallback, const char* option) {
        if (!text)
            return fallback;
        auto value = parse(*text);
        if (!value)
            throw std::runtime_error("--" + prefix + option + " " + *text + " is not one of the names offered");
        return *value;
    };
    user.level = parsed(level, parseLevel, user.level, "level");
    user.auth = parsed(auth, parseAuth, user.auth, "auth");
    user.priv = parsed(priv, parsePriv, user.priv, "priv");
    user.context = context.value_or("");
    auto passphrase = [&](const char* what) {
        std::string line;
        if (!std::getline(std::cin, line))
            throw std::runtime_error("give the " + std::string(what) + " passphrase of SNMPv3 user " + user.name +
                                     " on standard input");
        // A line of a file written with CR LF line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (passphraseHasLineEndOrNul(line))
            throw std::runtime_error("the " + std::string(what) + " passphrase of SNMPv3 user " + user.name +
                                     " holds a NUL or a line end, which SNMPv3 tools cannot take");
        if (line.size() < kMinPassphraseLength)
            throw std::runtime_error("the " + std::string(what) + " passphrase of SNMPv3 user " + user.name +
                                     " is shorter than " + std::to_string(kMinPassphraseLength) + " characters");
        return line;
    };
    if (user.level != SecurityLevel::noAuthNoPriv)
        user.authPassphrase = passphrase("authentication");
    if (user.level == SecurityLevel::authPriv)
        user.privPassphrase = passphrase("privacy");
    return user;
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    using namespace tarnwick::store;
    std::vector<std::string> args(argv + 1, argv + argc);
    bool addSwitch = args.size() >= 4 && args[1] == "--add-switch";
    // The options of an SNMPv3 registration, each with its value.
    std::map<std::string, std::string> userOptions;
    if (addSwitch) {
        for (std::size_t i = 4; i < args.size(); i += 2) {
            static const std::set<std::string> known{"--user",       "--level",       "--auth",
                                                     "--priv",       "--context",     "--write-user",
                                                     "--write-level", "--write-auth", "--write-priv",
                                                     "--write-context"};
            if (!known.count(args[i]) || i + 1 >= args.size() || userOptions.count(args[i]))
                return usage();
            userOptions[args[i]] = args[i + 1];
        }
    }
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
            SwitchUsers users;
            if (userOptions.empty()) {
                if (!std::getline(std::cin, readCommunity) || !std::getline(std::cin, writeCommunity) ||
                    readCommunity.empty()) {
                    std::fprintf(stderr, "tarnwickinit: give the read and the write community on standard input\n");
                    return 2;
                }
            } else {
                try {
                    users.read = userOf(userOptions, "");
                    users.write = userOf(userOptions, "write-");
                    if (!users.read)
                        throw std::runtime_error("--write-user needs --user");
                } catch (const std::runtime_error& e) {
                    std::fprintf(stderr, "tarnwickinit: %s\n", e.what());
                    return 2;
                }
            }
            Credentials creds(key);
            auto database = Database::open(db);
            database->transaction([&] {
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
                if (users.read)
                    saveSwitchUsers(*database, creds, args[2], users);
            });
            if (users.read)
                std::printf("registered switch %s (%s), SNMPv3 user %s%s\n", args[2].c_str(), args[3].c_str(),
                            users.read->name.c_str(),
                            users.write ? (", write user " + users.write->name).c_str() : "");
            else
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
