#pragma once

#include "SnmpSecurity.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::snmp {

// Overwrites a text's bytes with zeros (where the compiler cannot leave the
// writes out) and empties it: a passphrase no longer needed.
void wipeText(std::string& text);

// What net-snmp's sessions and its table of users need of one SNMPv3 user:
// the protocols and the passphrases' master keys (Ku), made once. The
// passphrases themselves are wiped once the keys are made. The agent's engine
// ID localises the keys where the library makes the user's entry; those
// entries are removed from the library's table, and the keys wiped, when the
// object goes.
class UsmSettings {
public:
    // Makes the master keys (a million bytes hashed a passphrase). Call under
    // NetSnmpLibraryMutex(), after PrepareNetSnmpLibrary(). Throws
    // std::invalid_argument when a passphrase the level uses is refused by
    // the library (shorter than USM allows), naming the user, never the
    // passphrase.
    explicit UsmSettings(const UsmUser& user);
    // Takes NetSnmpLibraryMutex(): never destroyed under it.
    ~UsmSettings();
    UsmSettings(const UsmSettings&) = delete;
    UsmSettings& operator=(const UsmSettings&) = delete;

    // The user, its passphrases wiped (empty).
    const UsmUser& user() const { return user_; }

    // Writes version 3, the User-based Security Model, the user's name,
    // level, protocols, master keys and context name into session. The
    // session points into this object until it is opened or used.
    void apply(netsnmp_session& session) const;

    // Makes the library's table of users hold this user's localised keys for
    // engineId, in place of any other entry of the same name for that engine
    // (a wrong passphrase tried before, another program part's user of that
    // name). Call under NetSnmpLibraryMutex(), before every library call that
    // builds or reads a message of the user.
    void install(const std::vector<u_char>& engineId) const;

    // A digest of every setting, passphrases included, keyed with a key
    // made at random for the process: two users with the same digest use the
    // same keys, and the digest gives no passphrase back (nor can one be
    // tried against it outside the process).
    static std::string fingerprint(const UsmUser& user);

private:
    UsmUser user_;
    std::string fingerprint_;
    oid* authProtocol_ = nullptr;
    std::size_t authProtocolLength_ = 0;
    oid* privProtocol_ = nullptr;
    std::size_t privProtocolLength_ = 0;
    std::vector<u_char> authKu_;
    std::vector<u_char> privKu_;
    // The engine IDs of the library's entries made of these keys.
    mutable std::vector<std::vector<u_char>> installed_;
};

// The refusal an agent's report (snmpv3_get_report_type) stands for, or
// nullopt when the report is no USM refusal.
std::optional<UsmFailure> usmFailureOfReport(int reportType);

// The exit status with which the walk and set tools end on a refusal
// (10 + the failure's place in UsmFailure), and back.
int toolExitStatus(UsmFailure failure);
std::optional<UsmFailure> usmFailureOfExitStatus(int exitStatus);

}  // namespace tarnwick::snmp
