#pragma once

#include "Database.h"
#include "Journal.h"
#include "SnmpSecurity.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::store {

class Credentials;

// How the requests to one switch are authorised. A switch without a read
// user in mv_swusm_tbl is asked with its communities (switch_snmplogin for
// the polls, switch_snmpset for the sets that shut and re-enable ports). With
// one, every request to it is SNMPv3: the polls as the read user, the sets as
// the write user, or as the read user when it has none.

enum class UserRole { read, write };

// "read", "write": the swu_role of the user's row.
std::string_view roleName(UserRole role);

// The SNMPv3 users stored for one switch.
struct SwitchUsers {
    std::optional<snmp::UsmUser> read;   // none: the switch is asked with its communities
    std::optional<snmp::UsmUser> write;  // none: the sets go as the read user

    bool operator==(const SwitchUsers&) const = default;
};

// A stored user that cannot be used: a level or protocol name that does not
// parse, an empty user name, a passphrase that cannot be recovered, a write
// user without a read user. The message names the switch and the column and
// never a passphrase.
class StoredSecurityError : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// The switch's users, their passphrases recovered. None when the file has no
// user table yet (an older schema version, which the console uses as it is).
// Throws StoredSecurityError for a row that cannot be used, DbError for a
// failed statement.
SwitchUsers loadSwitchUsers(Database& db, const Credentials& credentials, const std::string& switchIp);

// The security of the polls and of the sets of a switch, from its row of
// mv_switchip_tbl (switch_ip and the community of that use) and its users.
// Throws as loadSwitchUsers; a community that cannot be recovered throws
// CredentialError.
snmp::SnmpSecurity readSecurity(Database& db, const Credentials& credentials, const Row& switchRow);
snmp::SnmpSecurity writeSecurity(Database& db, const Credentials& credentials, const Row& switchRow);

// Replaces the switch's users by these, the passphrases protected; no read
// user clears them (the switch goes back to its communities). Runs on the
// caller's transaction when there is one. Throws StoredSecurityError for a
// write user without a read user or a user without a name, CredentialError
// when the key is unusable, DbError for a failed statement (also when the
// file has no user table yet).
void saveSwitchUsers(Database& db, const Credentials& credentials, const std::string& switchIp,
                     const SwitchUsers& users);

// Removes the switch's users; nothing when the file has no user table.
void clearSwitchUsers(Database& db, const std::string& switchIp);

// Whether the file has the user table (a file of an older schema version
// that the console uses as it is does not).
bool hasUserTable(Database& db);

// The secrets of a security, to mask in a message that may quote them: the
// community, or the user's passphrases; empty ones left out.
std::vector<std::string> secretsOf(const snmp::SnmpSecurity& security);

}  // namespace tarnwick::store
