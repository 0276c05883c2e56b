#pragma once

// What a new switch registration starts with, kept in this one place.

namespace tarnwick::console {

// The factory-default SNMP communities that agents conventionally ship with:
// the read community and the write community of a new registration.
inline constexpr const char* kDefaultReadCommunity = "public";
inline constexpr const char* kDefaultWriteCommunity = "private";

// The telnet port of a new registration.
inline constexpr const char* kDefaultTelnetPort = "23";

}  // namespace tarnwick::console
