#pragma once

#include <string>

namespace tarnwick {

// The hardware address behind an IPv4 address, from the kernel's neighbour
// table, as six upper-case two-digit octets joined by ":" (00:1A:2B:3C:4D:5E);
// empty text when the address is not valid or has no complete entry.
// Consult it after the address has answered an echo. Safe from many threads.
std::string MacOfAddress(const std::string& address);

// The host name of an IPv4 address by reverse lookup; empty text when there
// is none. Safe from many threads.
std::string HostOfAddress(const std::string& address);

// Six bytes as MAC address text.
std::string MacText(const unsigned char (&bytes)[6]);

}  // namespace tarnwick
