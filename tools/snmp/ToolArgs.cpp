/*
 * Turns the command line of an SNMP tool into a ToolArgs and carries out requests with it.
 * parseToolArgs reads options up to the first positional argument and then checks them together:
 * version 3 needs a user with what its security level calls for, the other versions a community.
 * ToolSession::open takes one of two paths, a UsmCall when a user is set and a net-snmp single
 * session otherwise; exchange and error follow the path by whether call_ is set. open has to
 * succeed before exchange is called.
 */
#include "ToolArgs.h"
#include "UsmSettings.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <unistd.h>

namespace tarnwick::snmptool {

namespace {

double parseNumber(const std::string& text, const char* what)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as !(value >= 0) so that NaN, which strtod accepts as text, is refused along with
    // negative numbers.
    if (text.empty() || end == nullptr || *end != '\0' || !(value >= 0))
        throw std::invalid_argument(std::string("bad ") + what + ": " + text);
    return value;
}

// Everything written on descriptor fd, to its end (what: "the community").
std::string readDescriptor(const std::string& fdText, const std::string& what)
{
    char* end = nullptr;
    // strtol reports an overflow through errno and does not clear it on success, so a value left
    // from an earlier call would look like a failure.
    errno = 0;
    const long fd = std::strtol(fdText.c_str(), &end, 10);
    // The upper bound also keeps the casts to int below in range.
    if (fdText.empty() || *end != '\0' || errno != 0 || fd < 0 || fd > 1000000)
        throw std::invalid_argument("bad descriptor: " + fdText);
    constexpr std::size_t kLimit = 65536;
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(static_cast<int>(fd), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::invalid_argument("cannot read " + what + " from descriptor " + fdText + ": " +
                                        std::strerror(errno));
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Exactly 65536 bytes pass and one more is refused. As the check follows each append, the
        // text never grows past the limit by more than one buffer.
        if (text.size() > kLimit) {
            snmp::wipeText(text);
            throw std::invalid_argument(what + " on descriptor " + fdText + " is too long");
        }
    }
    // A plain memset of an array that is not read again may be optimised away; explicit_bzero is
    // not. The descriptor is closed next, so it can serve one option only.
    explicit_bzero(buffer, sizeof buffer);
    ::close(static_cast<int>(fd));
    return text;
}

// The community written on descriptor fd, to its end, without one final
// newline.
std::string communityFrom(const std::string& fdText)
{
    std::string text = readDescriptor(fdText, "the community");
    // Only one newline goes: a community that itself ends in a newline needs a second one after
    // it.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The two passphrases on descriptor fd, each ended by a NUL byte.
std::pair<std::string, std::string> passphrasesFrom(const std::string& fdText)
{
    std::string text = readDescriptor(fdText, "the passphrases");
    const std::size_t first = text.find('\0');
    const std::size_t second = first == std::string::npos ? first : text.find('\0', first + 1);
    // The second NUL has to be the last byte. For ab NUL cd NUL, first is 2, second is 5 and the
    // size is 6, and the second text is substr(3, 2). Empty texts pass here.
    if (second == std::string::npos || second + 1 != text.size()) {
        snmp::wipeText(text);
        throw std::invalid_argument("the passphrases on descriptor " + fdText +
                                    " are not two texts each ended by a NUL byte");
    }
    std::pair<std::string, std::string> passphrases{text.substr(0, first), text.substr(first + 1, second - first - 1)};
    snmp::wipeText(text);
    return passphrases;
}

// The value of a long option given as "--name VALUE" or "--name=VALUE";
// nullopt when argument is not that option.
std::optional<std::string> longOption(const std::vector<std::string>& arguments, std::size_t& i,
                                      const std::string& name)
{
    const std::string& argument = arguments[i];
    if (argument == name) {
        if (i + 1 >= arguments.size())
            throw std::invalid_argument("option " + name + " needs a value");
        // Moves i onto the value, so that the caller's loop steps past both arguments.
        return arguments[++i];
    }
    // \"--name=\" gives an empty value, not nullopt, and so still counts as the option.
    if (argument.rfind(name + "=", 0) == 0)
        return argument.substr(name.size() + 1);
    return std::nullopt;
}

}  // namespace

ToolArgs parseToolArgs(const std::vector<std::string>& arguments, bool walkFlagsAllowed)
{
    ToolArgs args;
    std::optional<std::string> userName, level, auth, priv, context;
    std::optional<std::pair<std::string, std::string>> passphrases;
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            ++i;
            break;
        }
        // The long options are tried before the letters, because the letter code below would take
        // the second dash for an option letter and refuse it.
        if (auto fdText = longOption(arguments, i, "--community-fd")) {
            args.community = communityFrom(*fdText);
            continue;
        }
        if (auto fdText = longOption(arguments, i, "--passphrase-fd")) {
            passphrases = passphrasesFrom(*fdText);
            continue;
        }
        // An empty argument or a lone \"-\" is positional too. Parsing stops at the first
        // positional, so anything after it that looks like an option is left as it is.
        if (argument.size() < 2 || argument[0] != '-')
            break;
        const char letter = argument[1];
        // Tested ahead of the unknown letters so that the message can name the option to use
        // instead.
        if (letter == 'A' || letter == 'X')
            throw std::invalid_argument(std::string("option -") + letter +
                                        ": passphrases are read from --passphrase-fd only, never from the command line");
        if (std::string("vcCtrulaxn").find(letter) == std::string::npos)
            throw std::invalid_argument("unknown option: " + argument);
        std::string value;
        // Takes \"-v3\" and \"-v 3\" alike. In the second form the next argument is the value
        // whatever it looks like, even with a leading dash.
        if (argument.size() > 2) {
            value = argument.substr(2);
        } else {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(std::string("option -") + letter + " needs a value");
            value = arguments[++i];
        }
        switch (letter) {
        case 'v':
            if (value == "2c")
                args.version = SNMP_VERSION_2c;
            else if (value == "1")
                args.version = SNMP_VERSION_1;
            else if (value == "3")
                args.version = SNMP_VERSION_3;
            else
                throw std::invalid_argument("unsupported version: " + value);
            break;
        case 'c':
            args.community = value;
            break;
        case 'C':
            if (!walkFlagsAllowed)
                throw std::invalid_argument("unknown option: -C");
            for (char flag : value) {
                if (flag != 'c')
                    throw std::invalid_argument(std::string("unknown walk flag: ") + flag);
                args.checkIncreasing = false;
            }
            break;
        case 't':
            args.timeoutSeconds = parseNumber(value, "timeout");
            break;
        case 'r': {
            const double retries = parseNumber(value, "retry count");
            // The range test comes first, since casting a double too large for int is undefined. A
            // fraction such as 2.5 fails the second test, as 2.5 != 2.
            if (retries > 100 || retries != static_cast<int>(retries))
                throw std::invalid_argument("bad retry count: " + value);
            args.retries = static_cast<int>(retries);
            break;
        }
        case 'u':
            userName = value;
            break;
        case 'l':
            level = value;
            break;
        case 'a':
            auth = value;
            break;
        case 'x':
            priv = value;
            break;
        case 'n':
            context = value;
            break;
        }
    }
    // When the options used up all the arguments, i equals their count and the list is empty.
    args.positional.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());

    // Tests whether the options were given, not their values: an empty context after -n still
    // counts and needs version 3.
    const bool usmGiven = userName || level || auth || priv || context || passphrases;
    if (args.version != SNMP_VERSION_3) {
        if (usmGiven)
            throw std::invalid_argument("the options -u, -l, -a, -x, -n and --passphrase-fd need -v 3");
        if (!args.community)
            throw std::invalid_argument("no community given (-c COMMUNITY or --community-fd FD)");
        return args;
    }
    if (args.community)
        throw std::invalid_argument("version 3 takes a user (-u), not a community");
    if (!userName || userName->empty())
        throw std::invalid_argument("no SNMPv3 user given (-u USER)");
    snmp::UsmUser user;
    user.name = *userName;
    user.level = snmp::SecurityLevel::noAuthNoPriv;
    if (level) {
        const auto parsed = snmp::parseLevel(*level);
        if (!parsed)
            throw std::invalid_argument("unknown security level: " + *level);
        user.level = *parsed;
    }
    // If either flag is true then -l was given, because the default level is noAuthNoPriv. The
    // messages below rely on that when they read *level.
    const bool authenticated = user.level != snmp::SecurityLevel::noAuthNoPriv;
    const bool encrypted = user.level == snmp::SecurityLevel::authPriv;
    // A protocol is parsed even when the level does not use it, so a misspelt name is an error at
    // every level.
    if (auth) {
        const auto parsed = snmp::parseAuth(*auth);
        if (!parsed)
            throw std::invalid_argument("unknown authentication protocol: " + *auth);
        user.auth = *parsed;
    } else if (authenticated) {
        throw std::invalid_argument("security level " + *level + " needs an authentication protocol (-a)");
    }
    if (priv) {
        const auto parsed = snmp::parsePriv(*priv);
        if (!parsed)
            throw std::invalid_argument("unknown privacy protocol: " + *priv);
        user.priv = *parsed;
    } else if (encrypted) {
        throw std::invalid_argument("security level " + *level + " needs a privacy protocol (-x)");
    }
    if (authenticated && !passphrases)
        throw std::invalid_argument("security level " + *level + " needs its passphrases (--passphrase-fd FD)");
    if (passphrases) {
        // Passphrases that the level does not use are left out without an error. passphrasesFrom
        // always wants two texts, so at authNoPriv the second is read and then dropped here.
        user.authPassphrase = authenticated ? passphrases->first : std::string();
        user.privPassphrase = encrypted ? passphrases->second : std::string();
        snmp::wipeText(passphrases->first);
        snmp::wipeText(passphrases->second);
    }
    user.context = context.value_or("");
    args.user = std::move(user);
    return args;
}

// Touches only the version 3 passphrases; the user name, the context and a community stay as they
// are.
void wipePassphrases(ToolArgs& args)
{
    if (args.user) {
        snmp::wipeText(args.user->authPassphrase);
        snmp::wipeText(args.user->privPassphrase);
    }
}

std::string peerName(const std::string& host)
{
    // \"udp:\" picks net-snmp's UDP over IPv4 transport.
    return "udp:" + host;
}

}  // namespace tarnwick::snmptool

namespace tarnwick::snmptool {

// Opens nothing yet: open() does that, where a failure can be returned as text.
ToolSession::ToolSession(const ToolArgs& args, const std::string& host) : args_(args), host_(host) {}

ToolSession::~ToolSession()
{
    // Set only by a successful open() on the community path; with a user it stays null.
    if (session_ != nullptr)
        snmp_sess_close(session_);
}

bool ToolSession::open(std::string& error)
{
    // UsmCall gets milliseconds here while net-snmp gets microseconds below: 1.5 s is 1500 for one
    // and 1500000 for the other.
    const int timeoutMs = static_cast<int>(args_.timeoutSeconds * 1000.0);
    if (args_.user) {
        std::shared_ptr<const snmp::UsmSettings> settings;
        try {
            settings = std::make_shared<const snmp::UsmSettings>(*args_.user);
        } catch (const std::invalid_argument& e) {
            // Settings that the constructor refuses become an error text, so the caller handles
            // them like a session that does not open.
            error = e.what();
            return false;
        }
        engines_ = std::make_unique<snmp::EngineMemory>();
        call_ = std::make_unique<snmp::UsmCall>(host_, peerName(host_), std::move(settings), *engines_, timeoutMs, 0,
                                                nullptr);
        return true;
    }
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peer = peerName(host_);
    // Relies on parseToolArgs, which returns no arguments that have neither a user nor a
    // community.
    std::string community = *args_.community;
    settings.peername = peer.data();
    settings.version = args_.version;
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
    settings.timeout = static_cast<long>(args_.timeoutSeconds * 1000000.0);
    settings.retries = args_.retries;
    session_ = snmp_sess_open(&settings);  // copies what it keeps
    if (session_ == nullptr) {
        char* text = nullptr;
        // There is no session to ask after a failed open, so the error is read from the settings.
        // The text is allocated for the caller, hence the free.
        snmp_error(&settings, nullptr, nullptr, &text);
        error = text != nullptr ? text : "cannot open a session";
        std::free(text);
        return false;
    }
    return true;
}

int ToolSession::exchange(netsnmp_pdu* pdu, netsnmp_pdu** response)
{
    *response = nullptr;
    // Both paths answer with net-snmp's STAT_ codes, so callers need not know which one is in use.
    if (!call_)
        return snmp_sess_synch_response(session_, pdu, response);
    // Takes over pdu on this path, so the caller must not free it. Each attempt asks with a clone,
    // which keeps the request for the next one.
    snmp::PduPtr request(pdu);
    for (int attempt = 0;; ++attempt) {
        snmp::PduPtr answer;
        // With 2 retries, attempt runs through 0, 1 and 2, three tries in all, and the last
        // argument is true only on the third.
        const auto step = call_->ask([&] { return snmp_clone_pdu(request.get()); }, answer, attempt >= args_.retries);
        if (step == snmp::UsmCall::Step::answered) {
            if (!answer) {
                error_ = "the switch answered with a report, not a response";
                return STAT_ERROR;
            }
            *response = answer.release();
            // release() has handed the PDU to the caller, who has to free it.
            return STAT_SUCCESS;
        }
        if (step == snmp::UsmCall::Step::ended) {
            error_ = "cannot send the request";
            return STAT_ERROR;
        }
        // Sets no error_: the status alone tells a timeout.
        if (attempt >= args_.retries)
            return STAT_TIMEOUT;
    }
}

std::string ToolSession::error() const
{
    // exchange() fills error_ on this path, as there is no net-snmp session that could be asked.
    if (call_)
        return error_;
    char* text = nullptr;
    snmp_sess_error(session_, nullptr, nullptr, &text);
    std::string message = text != nullptr ? text : "unknown error";
    std::free(text);
    return message;
}

}  // namespace tarnwick::snmptool
