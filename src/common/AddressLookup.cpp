/*
 * Finds the hardware address of an IPv4 address in the kernel's ARP table, and its name through
 * the system's resolver. Both lookups parse the text strictly first and answer each failure with
 * empty text, so a caller can't tell a bad address from one without an entry. Nothing is kept
 * between calls: the table is read afresh each time, and reading it sends no probe.
 */
#include "AddressLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnwick {

std::string MacText(const unsigned char (&bytes)[6])
{
    // Six pairs of digits, five colons and the closing zero: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return text;
}

std::string MacOfAddress(const std::string& address)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return {};
    std::ifstream arp("/proc/net/arp");
    std::string line;
    std::getline(arp, line);  // titles
    while (std::getline(arp, line)) {
        std::istringstream fields(line);
        std::string ip, hwType, flags, hw;
        if (!(fields >> ip >> hwType >> flags >> hw))
            continue;
        // Addresses are compared as numbers, so the table's way of writing them doesn't matter.
        in_addr entry{};
        if (::inet_pton(AF_INET, ip.c_str(), &entry) != 1 || entry.s_addr != parsed.s_addr)
            continue;
        // Base 16 accepts the table's "0x" prefix. An entry the kernel hasn't resolved lacks bit
        // 0x2, and its hardware address can't be used.
        unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        if (!(flagBits & 0x2))  // ATF_COM: the entry is complete
            continue;
        unsigned int b[6];
        if (std::sscanf(hw.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
            continue;
        unsigned char bytes[6];
        for (int i = 0; i < 6; ++i)
            bytes[i] = static_cast<unsigned char>(b[i]);
        return MacText(bytes);
    }
    return {};
}

std::string HostOfAddress(const std::string& address)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return {};
    char host[NI_MAXHOST];
    // Without NI_NAMEREQD an address with no name would come back as its own digits and pass for a
    // host name.
    int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc != 0)  // EAI_NONAME and EAI_AGAIN both mean: no name
        return {};
    return host;
}

}  // namespace tarnwick
