#include "ToolArgs.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace tarnwick::snmptool {

namespace {

double parseNumber(const std::string& text, const char* what)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !(value >= 0))
        throw std::invalid_argument(std::string("bad ") + what + ": " + text);
    return value;
}

// The community written on descriptor fd, to its end, without one final
// newline.
std::string communityFrom(const std::string& fdText)
{
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(fdText.c_str(), &end, 10);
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
            throw std::invalid_argument("cannot read the community from descriptor " + fdText + ": " +
                                        std::strerror(errno));
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kLimit)
            throw std::invalid_argument("the community on descriptor " + fdText + " is too long");
    }
    ::close(static_cast<int>(fd));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace

ToolArgs parseToolArgs(const std::vector<std::string>& arguments, bool walkFlagsAllowed)
{
    ToolArgs args;
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            ++i;
            break;
        }
        if (argument == "--community-fd" || argument.rfind("--community-fd=", 0) == 0) {
            std::string fdText;
            if (argument.size() > 14) {
                fdText = argument.substr(15);
            } else {
                if (i + 1 >= arguments.size())
                    throw std::invalid_argument("option --community-fd needs a value");
                fdText = arguments[++i];
            }
            args.community = communityFrom(fdText);
            continue;
        }
        if (argument.size() < 2 || argument[0] != '-')
            break;
        const char letter = argument[1];
        if (letter != 'v' && letter != 'c' && letter != 'C' && letter != 't' && letter != 'r')
            throw std::invalid_argument("unknown option: " + argument);
        std::string value;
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
            if (retries > 100 || retries != static_cast<int>(retries))
                throw std::invalid_argument("bad retry count: " + value);
            args.retries = static_cast<int>(retries);
            break;
        }
        }
    }
    args.positional.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    if (!args.community)
        throw std::invalid_argument("no community given (-c COMMUNITY or --community-fd FD)");
    return args;
}

std::string peerName(const std::string& host)
{
    return "udp:" + host;
}

}  // namespace tarnwick::snmptool

namespace tarnwick::snmptool {

void* openToolSession(const ToolArgs& args, const std::string& host, std::string& error)
{
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peer = peerName(host);
    std::string community = *args.community;
    settings.peername = peer.data();
    settings.version = args.version;
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
    settings.timeout = static_cast<long>(args.timeoutSeconds * 1000000.0);
    settings.retries = args.retries;
    void* session = snmp_sess_open(&settings);  // copies what it keeps
    if (session == nullptr) {
        char* text = nullptr;
        snmp_error(&settings, nullptr, nullptr, &text);
        error = text != nullptr ? text : "cannot open a session";
        std::free(text);
    }
    return session;
}

std::string sessionError(void* session)
{
    char* text = nullptr;
    snmp_sess_error(session, nullptr, nullptr, &text);
    std::string message = text != nullptr ? text : "unknown error";
    std::free(text);
    return message;
}

}  // namespace tarnwick::snmptool
