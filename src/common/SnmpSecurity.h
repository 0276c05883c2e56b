#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::snmp {

// SNMPv3's security levels (User-based Security Model).
enum class SecurityLevel { noAuthNoPriv, authNoPriv, authPriv };

// The authentication and privacy protocols, as the SNMP library offers them.
enum class AuthProtocol { md5, sha1, sha224, sha256, sha384, sha512 };
enum class PrivProtocol { des, aes128, aes192, aes256 };

// USM refuses shorter passphrases.
inline constexpr std::size_t kMinPassphraseLength = 8;

// True when a passphrase holds a NUL, a carriage return or a line feed: the
// tools read each secret as one line of a descriptor, so such a passphrase
// would reach them cut or changed.
inline bool passphraseHasLineEndOrNul(std::string_view passphrase)
{
    return passphrase.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

// One SNMPv3 user of an agent. The passphrases are secrets: never in an
// argument list, the environment, the journal or a picture.
struct UsmUser {
    std::string name;
    SecurityLevel level = SecurityLevel::authPriv;
    AuthProtocol auth = AuthProtocol::sha256;
    std::string authPassphrase;  // used from authNoPriv up
    PrivProtocol priv = PrivProtocol::aes128;
    std::string privPassphrase;  // used at authPriv
    std::string context;         // SNMPv3 context name; usually empty

    bool operator==(const UsmUser&) const = default;
};

// How the requests to one agent are authorised: a community (versions 1 and
// 2c, the default) or an SNMPv3 user. A community converts implicitly, so
// what took a community takes it as before.
class SnmpSecurity {
public:
    SnmpSecurity(std::string community) : value_(std::move(community)) {}
    SnmpSecurity(const char* community) : value_(std::string(community)) {}
    explicit SnmpSecurity(UsmUser user) : value_(std::move(user)) {}

    bool isUsm() const { return std::holds_alternative<UsmUser>(value_); }
    // The community; empty for a user.
    const std::string& community() const;
    // The user; throws std::logic_error for a community.
    const UsmUser& user() const;

    bool operator==(const SnmpSecurity&) const = default;

private:
    std::variant<std::string, UsmUser> value_;
};

// The names stored and given to the walk and set tools (the SNMP library's
// command-line names): "noAuthNoPriv", "authNoPriv", "authPriv"; "MD5", "SHA",
// "SHA-224", "SHA-256", "SHA-384", "SHA-512"; "DES", "AES", "AES-192",
// "AES-256". Parsing is case-insensitive and also takes "SHA-1", "SHA1",
// "AES-128" and "AES128"; nullopt for anything else.
std::string_view levelName(SecurityLevel level);
std::string_view authName(AuthProtocol protocol);
std::string_view privName(PrivProtocol protocol);
std::optional<SecurityLevel> parseLevel(std::string_view text);
std::optional<AuthProtocol> parseAuth(std::string_view text);
std::optional<PrivProtocol> parsePriv(std::string_view text);

// Every level and protocol, in the order a choice lists them.
const std::vector<SecurityLevel>& securityLevels();
const std::vector<AuthProtocol>& authProtocols();
const std::vector<PrivProtocol>& privProtocols();

// Why an agent refused an SNMPv3 request (its report), or why none could be
// made for the user.
enum class UsmFailure {
    unknownUser,         // usmStatsUnknownUserNames
    wrongAuthPassphrase, // usmStatsWrongDigests
    wrongPrivPassphrase, // usmStatsDecryptionErrors
    unsupportedLevel,    // usmStatsUnsupportedSecLevels
    notInTimeWindow,     // usmStatsNotInTimeWindows, still after the resynchronisation
    unknownEngineId,     // usmStatsUnknownEngineIDs, still after the discovery
};

// Thrown by an SNMP call that the agent refused for its security. what() is
// one line naming the user (quoted, control characters escaped) and the cause,
// never a passphrase: "SNMPv3 user \"ops\": wrong authentication passphrase".
class SnmpSecurityError : public std::runtime_error {
public:
    SnmpSecurityError(UsmFailure failure, const std::string& user, SecurityLevel level);
    UsmFailure failure() const { return failure_; }
    const std::string& user() const { return user_; }

private:
    UsmFailure failure_;
    std::string user_;
};

// The cause in words, as what() gives it after the user: "unknown to the
// switch", "wrong authentication passphrase", ...
std::string usmFailureText(UsmFailure failure, SecurityLevel level);

}  // namespace tarnwick::snmp
