/*
 * Decides how requests to a switch are authorised: by the SNMPv3 users in mv_swusm_tbl when a read
 * user is stored, otherwise by a community from the switch's own row. Reading runs from
 * readSecurity or writeSecurity through securityOf and loadSwitchUsers to loadUser, which throws
 * for a row it cannot use instead of falling back to the community. Saving checks and protects the
 * users first, then replaces the switch's rows as one unit. Credentials stands between the table
 * and the passphrases in both directions.
 */
#include "SwitchSecurity.h"

#include "Credentials.h"
#include "TextField.h"

#include <cstddef>

namespace tarnwick::store {

namespace {

constexpr std::string_view kUsersQry =
    "select * from mv_swusm_tbl where swu_ip=:ip and swu_role=:role";
constexpr std::string_view kUsersDeleteSql = "delete from mv_swusm_tbl where swu_ip=:ip";
constexpr std::string_view kUserInsertSql =
    "insert into mv_swusm_tbl (swu_ip, swu_role, swu_user, swu_level, swu_auth, swu_authpass, swu_priv, "
    "swu_privpass, swu_context) values (:ip, :role, :user, :level, :auth, :authpass, :priv, :privpass, :context)";
// Asked of sqlite_master so that a file without the table gives a plain no instead of a DbError
// from the query on the users.
constexpr std::string_view kTableQry = "select name from sqlite_master where type='table' and name='mv_swusm_tbl'";

// For authPriv both tests are true and two passphrases are needed; for noAuthNoPriv both are false
// and none is read or stored.
bool usesAuth(snmp::SecurityLevel level) { return level != snmp::SecurityLevel::noAuthNoPriv; }
bool usesPriv(snmp::SecurityLevel level) { return level == snmp::SecurityLevel::authPriv; }

// The start of a message about the switch's user of a role.
std::string whose(const std::string& ip, UserRole role)
{
    return "switch " + ip + ": the SNMPv3 " + std::string(roleName(role)) + " user in mv_swusm_tbl";
}

// Gives the level and both protocols one error path: parse must return something that tests false
// for a text it does not know. The message quotes the stored text, so no column that holds a
// secret may be read through here.
template <typename Parse>
auto parsed(const Row& row, const char* column, Parse parse, const std::string& ip, UserRole role, const char* what)
{
    const std::string text = row.text(column);
    auto value = parse(text);
    if (!value)
        throw StoredSecurityError(whose(ip, role) + ": " + column + " " + journalQuote(text) + " is not " + what +
                                  "; the switch is not asked until it is set right in the switch window");
    return *value;
}

// Call it only for a passphrase that the user's level needs, since whatever is wrong with the
// column refuses the whole user. The messages name the column and never its content.
std::string passphrase(const Credentials& credentials, const Row& row, const char* column, const std::string& ip,
                       UserRole role)
{
    // Passphrases are only ever written protected: one in the clear was put
    // there by hand, and is not used.
    if (!Credentials::isProtected(row.text(column)))
        throw StoredSecurityError(whose(ip, role) + ": " + column +
                                  " is stored in the clear, which Tarnwick never writes; the switch is not asked "
                                  "until it is set again in the switch window");
    std::string plain;
    try {
        // Turned into a StoredSecurityError so that the message names the switch, the role and the
        // column. A community that cannot be recovered gets no such wrapping in securityOf.
        plain = credentials.reveal(row.text(column));
    } catch (const CredentialError& e) {
        throw StoredSecurityError(whose(ip, role) + ": " + column + " cannot be recovered: " + e.what());
    }
    // Measured on the recovered text, in bytes; the length of the protected form would not tell.
    if (plain.size() < snmp::kMinPassphraseLength)
        throw StoredSecurityError(whose(ip, role) + ": " + column + " is shorter than " +
                                  std::to_string(snmp::kMinPassphraseLength) +
                                  " characters, which SNMPv3 refuses; set it again in the switch window");
    return plain;
}

// No value means that there is no row. A row with a defect throws, so that a damaged user is never
// taken for an absent one, which would send the switch back to its community.
std::optional<snmp::UsmUser> loadUser(Database& db, const Credentials& credentials, const std::string& ip,
                                      UserRole role)
{
    auto row = db.queryOne(kUsersQry, {{":ip", ip}, {":role", std::string(roleName(role))}});
    if (!row)
        return std::nullopt;
    snmp::UsmUser user;
    user.name = row->text("swu_user");
    if (user.name.empty())
        throw StoredSecurityError(whose(ip, role) + ": swu_user is empty");
    // Read before the protocols because it decides which of the columns below must be valid. A row
    // at authNoPriv with an unreadable swu_priv still loads, and its swu_privpass is not looked
    // at.
    user.level = parsed(*row, "swu_level", snmp::parseLevel, ip, role, "a security level");
    // A protocol the level does not use is kept as chosen where it reads,
    // and never refuses the user.
    if (usesAuth(user.level)) {
        user.auth = parsed(*row, "swu_auth", snmp::parseAuth, ip, role, "an authentication protocol");
        user.authPassphrase = passphrase(credentials, *row, "swu_authpass", ip, role);
    } else {
        // An unreadable name leaves the protocol that a new UsmUser starts with; the privacy
        // protocol below is treated alike.
        user.auth = snmp::parseAuth(row->text("swu_auth")).value_or(user.auth);
    }
    if (usesPriv(user.level)) {
        user.priv = parsed(*row, "swu_priv", snmp::parsePriv, ip, role, "a privacy protocol");
        user.privPassphrase = passphrase(credentials, *row, "swu_privpass", ip, role);
    } else {
        user.priv = snmp::parsePriv(row->text("swu_priv")).value_or(user.priv);
    }
    user.context = row->text("swu_context");
    return user;
}

// Refuses before saving what loadUser would refuse afterwards: an empty name or a short passphrase
// at a level that uses it. The test for line ends and NULs is made only here, not on loading.
void checkToSave(const snmp::UsmUser& user, const std::string& ip, UserRole role)
{
    if (user.name.empty())
        throw StoredSecurityError(whose(ip, role) + ": no user name");
    auto longEnough = [&](const std::string& text, const char* column) {
        if (text.size() < snmp::kMinPassphraseLength)
            throw StoredSecurityError(whose(ip, role) + ": " + column + " is shorter than " +
                                      std::to_string(snmp::kMinPassphraseLength) + " characters");
        if (snmp::passphraseHasLineEndOrNul(text))
            throw StoredSecurityError(whose(ip, role) + ": " + column +
                                      " holds a NUL or a line end, which cannot reach the walk and set tools");
    };
    if (usesAuth(user.level))
        longEnough(user.authPassphrase, "swu_authpass");
    if (usesPriv(user.level))
        longEnough(user.privPassphrase, "swu_privpass");
}

// communityColumn and forSets must name the same use, polls or sets. The community is recovered
// only when there is no read user, so one that cannot be recovered does no harm to a switch with
// users.
snmp::SnmpSecurity securityOf(Database& db, const Credentials& credentials, const Row& switchRow,
                              const char* communityColumn, bool forSets)
{
    // Rows are found by equality with swu_ip, so the addresses given to saveSwitchUsers and
    // clearSwitchUsers, which use them as passed, must have this same form.
    const std::string ip = SwitchAddress(switchRow.text("switch_ip"));
    SwitchUsers users = loadSwitchUsers(db, credentials, ip);
    if (users.read) {
        if (forSets && users.write)
            return snmp::SnmpSecurity(*users.write);
        return snmp::SnmpSecurity(*users.read);
    }
    return credentials.reveal(switchRow.text(communityColumn));
}

}  // namespace

std::string_view roleName(UserRole role) { return role == UserRole::read ? "read" : "write"; }

bool hasUserTable(Database& db) { return db.queryOne(kTableQry).has_value(); }

// Both roles are loaded whichever one the caller needs, so an unusable write user stops the polls
// too.
SwitchUsers loadSwitchUsers(Database& db, const Credentials& credentials, const std::string& switchIp)
{
    SwitchUsers users;
    if (!hasUserTable(db))
        return users;
    users.read = loadUser(db, credentials, switchIp, UserRole::read);
    users.write = loadUser(db, credentials, switchIp, UserRole::write);
    if (users.write && !users.read)
        throw StoredSecurityError(whose(switchIp, UserRole::write) +
                                  " has no read user beside it; the switch is not asked until one is set in the "
                                  "switch window");
    return users;
}

snmp::SnmpSecurity readSecurity(Database& db, const Credentials& credentials, const Row& switchRow)
{
    return securityOf(db, credentials, switchRow, "switch_snmplogin", false);
}

snmp::SnmpSecurity writeSecurity(Database& db, const Credentials& credentials, const Row& switchRow)
{
    return securityOf(db, credentials, switchRow, "switch_snmpset", true);
}

void saveSwitchUsers(Database& db, const Credentials& credentials, const std::string& switchIp,
                     const SwitchUsers& users)
{
    if (users.write && !users.read)
        throw StoredSecurityError(whose(switchIp, UserRole::write) + ": a write user needs a read user");
    struct Stored {
        UserRole role;
        const snmp::UsmUser* user;
    };
    // Holds pointers into the caller's users, which spares copies of the passphrases; they are
    // valid only during this call.
    std::vector<Stored> rows;
    if (users.read)
        rows.push_back({UserRole::read, &*users.read});
    if (users.write)
        rows.push_back({UserRole::write, &*users.write});
    // Everything is protected before anything is written.
    std::vector<Params> params;
    // A throw from the checks or from protect leaves the loop before any statement has run, so the
    // stored users stay as they were.
    for (const Stored& stored : rows) {
        const snmp::UsmUser& user = *stored.user;
        checkToSave(user, switchIp, stored.role);
        const bool auth = usesAuth(user.level);
        const bool priv = usesPriv(user.level);
        params.push_back({{":ip", switchIp},
                          {":role", std::string(roleName(stored.role))},
                          {":user", user.name},
                          {":level", std::string(snmp::levelName(user.level))},
                          {":auth", std::string(snmp::authName(user.auth))},
                          {":authpass", auth ? credentials.protect(user.authPassphrase) : std::string()},
                          {":priv", std::string(snmp::privName(user.priv))},
                          {":privpass", priv ? credentials.protect(user.privPassphrase) : std::string()},
                          {":context", user.context}});
    }
    // Deleting by address alone removes both roles, so a write user missing from the new set
    // disappears. With no users at all, the delete is the only statement.
    auto write = [&] {
        db.exec(kUsersDeleteSql, {{":ip", switchIp}});
        for (const Params& row : params)
            db.exec(kUserInsertSql, row);
    };
    // Delete and inserts must stand or fall together, or a failed insert would leave the switch
    // without its users. Inside a caller's transaction, undoing them is up to that caller.
    if (db.inTransaction())
        write();
    else
        db.transaction(write);
}

// A missing table means there is nothing to remove, whereas saveSwitchUsers lets its statement
// fail.
void clearSwitchUsers(Database& db, const std::string& switchIp)
{
    if (hasUserTable(db))
        db.exec(kUsersDeleteSql, {{":ip", switchIp}});
}

std::vector<std::string> secretsOf(const snmp::SnmpSecurity& security)
{
    std::vector<std::string> secrets;
    // An empty text would match at every position of the message to be masked.
    auto add = [&](const std::string& secret) {
        if (!secret.empty())
            secrets.push_back(secret);
    };
    if (!security.isUsm()) {
        add(security.community());
        return secrets;
    }
    add(security.user().authPassphrase);
    add(security.user().privPassphrase);
    return secrets;
}

}  // namespace tarnwick::store
