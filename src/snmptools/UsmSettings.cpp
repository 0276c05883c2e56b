/*
 * Turns one SNMPv3 user's settings into what net-snmp needs to sign and encrypt for that user. The
 * constructor hashes the passphrases into master keys, apply copies those into a session, and
 * install has the library localise them into an entry of its table of users for one engine. The
 * map behind installedUsers() is shared by the objects of the process: it records whose keys an
 * entry holds, so install can skip or replace it and the destructor takes out only entries that
 * are still its own. Both need the library's lock. The last functions translate a refusal between
 * the library's report codes, UsmFailure and a tool's exit status.
 */
#include "UsmSettings.h"
#include "Journal.h"
#include "NetSnmpLibrary.h"

#include <net-snmp/library/keytools.h>
#include <net-snmp/library/snmpusm.h>
#include <net-snmp/library/transform_oids.h>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace tarnwick::snmp {

namespace {

// Takes the array by reference so that N survives: it counts the OID's numbers, not its bytes, as
// the library's length fields do. usmHMACMD5AuthProtocol, 1.3.6.1.6.3.10.1.1.2, gives 10. The
// pointer is to the library's own array, so nobody frees it.
template <std::size_t N>
std::pair<oid*, std::size_t> protocol(oid (&name)[N])
{
    return {name, N};
}

// In the SHA-2 names the first number is the length in bits of the shortened MAC and the second
// the hash: usmHMAC192SHA256AuthProtocol sends 192 bits of a SHA-256 HMAC. A value outside the
// enum falls through to the no-authentication OID.
std::pair<oid*, std::size_t> authOid(AuthProtocol auth)
{
    switch (auth) {
    case AuthProtocol::md5:
        return protocol(usmHMACMD5AuthProtocol);
    case AuthProtocol::sha1:
        return protocol(usmHMACSHA1AuthProtocol);
    case AuthProtocol::sha224:
        return protocol(usmHMAC128SHA224AuthProtocol);
    case AuthProtocol::sha256:
        return protocol(usmHMAC192SHA256AuthProtocol);
    case AuthProtocol::sha384:
        return protocol(usmHMAC256SHA384AuthProtocol);
    case AuthProtocol::sha512:
        return protocol(usmHMAC384SHA512AuthProtocol);
    }
    return protocol(usmNoAuthProtocol);
}

// The hash behind a privacy key may give fewer bytes than the cipher needs: SHA-1 makes 20,
// AES-256 takes 32. Nothing is lengthened here; install leaves that to the library.
std::pair<oid*, std::size_t> privOid(PrivProtocol priv)
{
    switch (priv) {
    case PrivProtocol::des:
        return protocol(usmDESPrivProtocol);
    case PrivProtocol::aes128:
        return protocol(usmAESPrivProtocol);
    case PrivProtocol::aes192:
        return protocol(usmAES192PrivProtocol);
    case PrivProtocol::aes256:
        return protocol(usmAES256PrivProtocol);
    }
    return protocol(usmNoPrivProtocol);
}

// The master key of a passphrase, hashed with the user's authentication
// protocol (privacy keys too, as USM makes them).
// Zeroes the stack below the caller's frame, where a function it called
// left its locals: the SNMP library makes a key from the passphrase repeated
// into a buffer on its stack.
[[gnu::noinline]] void scrubStackBelow()
{
    // Inlined, this array would lie in the caller's own frame and miss the stack the earlier call
    // used, hence the noinline. sodium_memzero is needed because a plain memset of an array nobody
    // reads may be optimised away.
    unsigned char below[16384];
    sodium_memzero(below, sizeof below);
}

std::vector<u_char> masterKey(const UsmUser& user, const std::string& passphrase, const char* what)
{
    const auto [hash, hashLength] = authOid(user.auth);
    // Large enough for either kind of key, as the same function makes both.
    std::vector<u_char> key(USM_AUTH_KU_LEN > USM_PRIV_KU_LEN ? USM_AUTH_KU_LEN : USM_PRIV_KU_LEN);
    std::size_t length = key.size();
    // length goes in as the room in the buffer and comes back as the size of the key, 20 for
    // SHA-1; the resize below cuts the rest off, so that key.size() is the true key length
    // everywhere else.
    const int made = generate_Ku(hash, static_cast<u_int>(hashLength),
                                 reinterpret_cast<const u_char*>(passphrase.data()), passphrase.size(), key.data(),
                                 &length);
    // Comes before the result is looked at, so a refused passphrase is scrubbed too, and directly
    // after the call, before other calls reuse that stack.
    scrubStackBelow();
    if (made != SNMPERR_SUCCESS)
        throw std::invalid_argument("SNMPv3 user " + journalQuote(user.name) + ": the " + what +
                                    " passphrase is refused (USM needs at least " +
                                    std::to_string(kMinPassphraseLength) + " characters)");
    key.resize(length);
    return key;
}

// Which fingerprint each entry of the library's table of users was made
// from, by engine ID and user name; guarded by the library's lock.
std::map<std::string, std::string>& installedUsers()
{
    static std::map<std::string, std::string> installed;
    return installed;
}

// The key of installedUsers(): the engine ID's length, the engine ID (which
// may hold NUL bytes) and the user name.
std::string installedKey(const std::vector<u_char>& engineId, const std::string& name)
{
    // The length in front keeps two pairs apart that would otherwise join to the same text: engine
    // "ab" with user "c" gives "2:abc", engine "a" with user "bc" gives "1:abc".
    return std::to_string(engineId.size()) + ':' + std::string(engineId.begin(), engineId.end()) + name;
}

}  // namespace

void wipeText(std::string& text)
{
    // The zeros must be written before clear(), which only sets the size to 0 and would leave the
    // characters in the buffer.
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

std::string UsmSettings::fingerprint(const UsmUser& user)
{
    // The key of the digests, made once for the process.
    static const auto key = [] {
        // Has to succeed before the random bytes are drawn. A throw leaves the static key unset,
        // so the next call tries again.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium cannot be initialised");
        std::vector<unsigned char> made(crypto_generichash_KEYBYTES);
        randombytes_buf(made.data(), made.size());
        return made;
    }();
    // The settings are hashed piece by piece: a text that held them all
    // would leave copies of the passphrases in the memory it grew out of.
    crypto_generichash_state state;
    crypto_generichash_init(&state, key.data(), key.size(), crypto_generichash_BYTES);
    const auto feed = [&state](std::string_view bytes) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    };
    feed(user.name);
    for (const std::string_view part :
         {levelName(user.level), authName(user.auth), std::string_view(user.authPassphrase), privName(user.priv),
          std::string_view(user.privPassphrase), std::string_view(user.context)}) {
        // Each part goes in as NUL, its length, NUL, its bytes: a context "lab" is fed as NUL,
        // "3", NUL, "lab". The view needs its explicit length 1, since one made from the literal
        // alone would stop at the NUL and be empty.
        feed(std::string_view("\0", 1));
        feed(std::to_string(part.size()));  // no two settings give the same text
        feed(std::string_view("\0", 1));
        feed(part);
    }
    std::string digest(crypto_generichash_BYTES, '\0');
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
    // The state buffers input not yet hashed, which can include a passphrase.
    sodium_memzero(&state, sizeof state);
    return digest;
}

// The keys and the fingerprint are made from the parameter, and only the copy in user_ is wiped:
// the caller's UsmUser keeps its passphrases, and wiping those is up to the caller.
UsmSettings::UsmSettings(const UsmUser& user) : user_(user), fingerprint_(fingerprint(user))
{
    // Set first, so that a level which skips a step below keeps the matching "none" protocol and
    // an empty key: authNoPriv ends with an authentication key and usmNoPrivProtocol.
    std::tie(authProtocol_, authProtocolLength_) = protocol(usmNoAuthProtocol);
    std::tie(privProtocol_, privProtocolLength_) = protocol(usmNoPrivProtocol);
    try {
        if (user.level != SecurityLevel::noAuthNoPriv) {
            std::tie(authProtocol_, authProtocolLength_) = authOid(user.auth);
            authKu_ = masterKey(user, user.authPassphrase, "authentication");
        }
        if (user.level == SecurityLevel::authPriv) {
            std::tie(privProtocol_, privProtocolLength_) = privOid(user.priv);
            privKu_ = masterKey(user, user.privPassphrase, "privacy");
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the secrets are
        // wiped here. privKu_ is still empty at this point, because filling it is the last step of
        // the try block.
        wipeText(user_.authPassphrase);
        wipeText(user_.privPassphrase);
        sodium_memzero(authKu_.data(), authKu_.size());
        throw;
    }
    // The keys are all the library needs.
    wipeText(user_.authPassphrase);
    wipeText(user_.privPassphrase);
}

UsmSettings::~UsmSettings()
{
    {
        // Guards the library's table and installedUsers() together; they must change under one
        // lock or an entry and its fingerprint could disagree.
        std::lock_guard lock(NetSnmpLibraryMutex());
        auto& installed = installedUsers();
        for (const std::vector<u_char>& engine : installed_) {
            const auto found = installed.find(installedKey(engine, user_.name));
            // Another object of the same user may have made the entry anew.
            if (found == installed.end() || found->second != fingerprint_)
                continue;
            installed.erase(found);
            usmUser* entry = usm_get_user(engine.data(), engine.size(), user_.name.c_str());
            if (entry != nullptr) {
                // Unlinks the entry from the library's list before it is freed; the other way
                // round the list would still point at freed memory.
                usm_remove_user(entry);
                usm_free_user(entry);  // zeroes its keys
            }
        }
    }
    sodium_memzero(authKu_.data(), authKu_.size());
    sodium_memzero(privKu_.data(), privKu_.size());
}

// Only pointers to the name, context and protocols are stored, so this object must outlive the
// session's use of them. The keys are copied into arrays inside the session, which then holds
// secrets of its own.
void UsmSettings::apply(netsnmp_session& session) const
{
    session.version = SNMP_VERSION_3;
    session.securityModel = SNMP_SEC_MODEL_USM;
    session.securityName = const_cast<char*>(user_.name.c_str());
    session.securityNameLen = user_.name.size();
    switch (user_.level) {
    case SecurityLevel::noAuthNoPriv:
        session.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
        break;
    case SecurityLevel::authNoPriv:
        session.securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV;
        break;
    case SecurityLevel::authPriv:
        session.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
        break;
    }
    session.securityAuthProto = authProtocol_;
    session.securityAuthProtoLen = authProtocolLength_;
    // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes; the
    // length set below is then 0.
    if (!authKu_.empty())
        std::memcpy(session.securityAuthKey, authKu_.data(), authKu_.size());
    session.securityAuthKeyLen = authKu_.size();
    session.securityPrivProto = privProtocol_;
    session.securityPrivProtoLen = privProtocolLength_;
    if (!privKu_.empty())
        std::memcpy(session.securityPrivKey, privKu_.data(), privKu_.size());
    session.securityPrivKeyLen = privKu_.size();
    session.contextName = const_cast<char*>(user_.context.c_str());
    session.contextNameLen = user_.context.size();
}

void UsmSettings::install(const std::vector<u_char>& engineId) const
{
    // The engine ID is not known yet, so there is nothing to localise the keys to.
    if (engineId.empty())
        return;
    const std::string key = installedKey(engineId, user_.name);
    usmUser* existing = usm_get_user(engineId.data(), engineId.size(), user_.name.c_str());
    auto& installed = installedUsers();
    if (existing != nullptr) {
        const auto found = installed.find(key);
        // The usual way out, which makes it cheap to call this before each message. An entry
        // without a record in the map was not made here and is replaced like one with another
        // fingerprint.
        if (found != installed.end() && found->second == fingerprint_)
            return;
        usm_remove_user(existing);
        usm_free_user(existing);
    }
    // The library localises the master keys to the engine (and lengthens a
    // privacy key its protocol needs longer) as it does for its own sessions.
    netsnmp_session scratch;
    // Leaves each field that apply does not write null or 0.
    std::memset(&scratch, 0, sizeof scratch);
    apply(scratch);
    // The session's field is a pointer to non-const bytes, so it gets a copy that lives until the
    // function returns.
    std::vector<u_char> engine = engineId;
    scratch.securityEngineID = engine.data();
    scratch.securityEngineIDLen = engine.size();
    usm_create_user_from_session(&scratch);
    // scratch is on the stack and holds the master keys, which would otherwise stay there after
    // the return.
    sodium_memzero(scratch.securityAuthKey, sizeof scratch.securityAuthKey);
    sodium_memzero(scratch.securityPrivKey, sizeof scratch.securityPrivKey);
    // Overwrites the fingerprint of a replaced user. That object's destructor then sees a foreign
    // fingerprint and leaves this entry alone.
    installed[key] = fingerprint_;
    // An engine is listed once, even when two objects of the same name replace each other's entry
    // in turn.
    if (std::find(installed_.begin(), installed_.end(), engineId) == installed_.end())
        installed_.push_back(engineId);
}

std::optional<UsmFailure> usmFailureOfReport(int reportType)
{
    switch (reportType) {
    case SNMPERR_UNKNOWN_USER_NAME:
        return UsmFailure::unknownUser;
    case SNMPERR_AUTHENTICATION_FAILURE:
        return UsmFailure::wrongAuthPassphrase;
    case SNMPERR_DECRYPTION_ERR:
        return UsmFailure::wrongPrivPassphrase;
    case SNMPERR_UNSUPPORTED_SEC_LEVEL:
        return UsmFailure::unsupportedLevel;
    case SNMPERR_NOT_IN_TIME_WINDOW:
        return UsmFailure::notInTimeWindow;
    case SNMPERR_UNKNOWN_ENG_ID:
        return UsmFailure::unknownEngineId;
    default:
        return std::nullopt;
    }
}

namespace {
// The order is the exit status: unknownUser is 10, wrongAuthPassphrase 11, up to unknownEngineId
// at 15. Moving an item changes what a status means to whoever reads it; a new one belongs at the
// end.
constexpr UsmFailure kFailures[] = {UsmFailure::unknownUser,      UsmFailure::wrongAuthPassphrase,
                                    UsmFailure::wrongPrivPassphrase, UsmFailure::unsupportedLevel,
                                    UsmFailure::notInTimeWindow,  UsmFailure::unknownEngineId};
constexpr int kFirstFailureStatus = 10;
}  // namespace

int toolExitStatus(UsmFailure failure)
{
    for (std::size_t i = 0; i < std::size(kFailures); ++i)
        if (kFailures[i] == failure)
            return kFirstFailureStatus + static_cast<int>(i);
    // Lies below the range of the table, so it reads back as no USM refusal.
    return 1;
}

std::optional<UsmFailure> usmFailureOfExitStatus(int exitStatus)
{
    // Status 12 gives index 2, wrongPrivPassphrase; 9 gives -1 and 16 gives 6, both outside the
    // table.
    const int index = exitStatus - kFirstFailureStatus;
    if (index < 0 || index >= static_cast<int>(std::size(kFailures)))
        return std::nullopt;
    return kFailures[index];
}

}  // namespace tarnwick::snmp
