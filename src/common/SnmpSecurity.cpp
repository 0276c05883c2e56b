/*
 * Translates security levels and protocols to and from their names, and reads out a credential
 * that holds either a community or a user. One constant table per enum serves naming, parsing and
 * the choice lists, with further spellings in alias tables that parsing tries second. Failure
 * texts build on the level names, and the exception wraps such a text around the quoted user name.
 */
#include "SnmpSecurity.h"

#include "Journal.h"

#include <algorithm>
#include <cctype>

namespace tarnwick::snmp {

namespace {

bool sameWord(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal reads as many characters of b
    // as a has. The casts keep a negative char out of tolower, where it would be undefined
    // behaviour.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

template <typename E>
struct Named {
    E value;
    std::string_view name;
};

constexpr Named<SecurityLevel> kLevels[] = {
    {SecurityLevel::noAuthNoPriv, "noAuthNoPriv"},
    {SecurityLevel::authNoPriv, "authNoPriv"},
    {SecurityLevel::authPriv, "authPriv"},
};
// Row order is the order authProtocols() hands out, so SHA-256 leads although the enum starts with
// md5. Reordering rows changes the list, not the parsing.
constexpr Named<AuthProtocol> kAuths[] = {
    {AuthProtocol::sha256, "SHA-256"}, {AuthProtocol::sha1, "SHA"},         {AuthProtocol::sha224, "SHA-224"},
    {AuthProtocol::sha384, "SHA-384"}, {AuthProtocol::sha512, "SHA-512"}, {AuthProtocol::md5, "MD5"},
};
// Kept apart from kAuths so that sha1 is listed once and authName gives "SHA" for it.
constexpr Named<AuthProtocol> kAuthAliases[] = {{AuthProtocol::sha1, "SHA-1"}, {AuthProtocol::sha1, "SHA1"}};
constexpr Named<PrivProtocol> kPrivs[] = {
    {PrivProtocol::aes128, "AES"},
    {PrivProtocol::aes192, "AES-192"},
    {PrivProtocol::aes256, "AES-256"},
    {PrivProtocol::des, "DES"},
};
constexpr Named<PrivProtocol> kPrivAliases[] = {{PrivProtocol::aes128, "AES-128"}, {PrivProtocol::aes128, "AES128"}};

template <typename E, std::size_t N>
std::string_view nameIn(const Named<E> (&table)[N], E value)
{
    for (const auto& entry : table)
        if (entry.value == value)
            return entry.name;
    // An enumerator without a row still compiles and ends here with an empty name, so a new one
    // needs its row too.
    return {};
}

template <typename E, std::size_t N>
std::optional<E> parseIn(const Named<E> (&table)[N], std::string_view text)
{
    for (const auto& entry : table)
        if (sameWord(entry.name, text))
            return entry.value;
    return std::nullopt;
}

template <typename E, std::size_t N>
std::vector<E> valuesOf(const Named<E> (&table)[N])
{
    std::vector<E> values;
    for (const auto& entry : table)
        values.push_back(entry.value);
    return values;
}

}  // namespace

const std::string& SnmpSecurity::community() const
{
    // Static, because the caller gets a reference that must outlive this call.
    static const std::string none;
    const auto* community = std::get_if<std::string>(&value_);
    return community ? *community : none;
}

const UsmUser& SnmpSecurity::user() const
{
    const auto* user = std::get_if<UsmUser>(&value_);
    if (!user)
        throw std::logic_error("an SNMP community has no SNMPv3 user");
    return *user;
}

std::string_view levelName(SecurityLevel level) { return nameIn(kLevels, level); }
std::string_view authName(AuthProtocol protocol) { return nameIn(kAuths, protocol); }
std::string_view privName(PrivProtocol protocol) { return nameIn(kPrivs, protocol); }

std::optional<SecurityLevel> parseLevel(std::string_view text) { return parseIn(kLevels, text); }

std::optional<AuthProtocol> parseAuth(std::string_view text)
{
    // "sha1" matches no main row, as "SHA" differs in length, and is then found as the alias
    // "SHA1".
    if (auto protocol = parseIn(kAuths, text))
        return protocol;
    return parseIn(kAuthAliases, text);
}

std::optional<PrivProtocol> parsePriv(std::string_view text)
{
    if (auto protocol = parseIn(kPrivs, text))
        return protocol;
    return parseIn(kPrivAliases, text);
}

const std::vector<SecurityLevel>& securityLevels()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<SecurityLevel> levels = valuesOf(kLevels);
    return levels;
}

const std::vector<AuthProtocol>& authProtocols()
{
    static const std::vector<AuthProtocol> protocols = valuesOf(kAuths);
    return protocols;
}

const std::vector<PrivProtocol>& privProtocols()
{
    static const std::vector<PrivProtocol> protocols = valuesOf(kPrivs);
    return protocols;
}

std::string usmFailureText(UsmFailure failure, SecurityLevel level)
{
    switch (failure) {
    case UsmFailure::unknownUser:
        return "unknown to the switch";
    case UsmFailure::wrongAuthPassphrase:
        return "wrong authentication passphrase";
    case UsmFailure::wrongPrivPassphrase:
        return "wrong privacy passphrase";
    case UsmFailure::unsupportedLevel:
        return "security level " + std::string(levelName(level)) + " not supported by the switch for this user";
    case UsmFailure::notInTimeWindow:
        return "not in the switch's time window (its clock or boot count disagrees)";
    case UsmFailure::unknownEngineId:
        return "the switch's engine ID could not be learned";
    }
    // Reached only by a value outside the enumerators. Without a default label the compiler can
    // warn when a new enumerator lacks its case.
    return "refused";
}

// The message holds the escaped name, while user_ keeps it as given, so a name with a tab reads
// differently in what() and user().
SnmpSecurityError::SnmpSecurityError(UsmFailure failure, const std::string& user, SecurityLevel level)
    : std::runtime_error("SNMPv3 user " + journalQuote(user) + ": " + usmFailureText(failure, level)),
      failure_(failure),
      user_(user)
{
}

}  // namespace tarnwick::snmp
