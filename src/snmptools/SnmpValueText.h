#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::snmp {

// The text of a variable binding's value as the poll stores it:
// INTEGER as signed decimal; Counter32, Gauge32, TimeTicks and Counter64 as
// decimal; OCTET STRING (and Opaque) as its octets one for one, with no
// conversion; OBJECT IDENTIFIER and IpAddress dotted decimal; NULL, the
// exception values (noSuchObject, noSuchInstance, endOfMibView) and anything
// that does not decode as empty text.
std::string SnmpValueText(const netsnmp_variable_list& var);

// Dotted decimal without a leading dot ("1.3.6.1.2.1.2.2.1.10.5").
std::string OidText(const oid* name, std::size_t length);

// Parses dotted decimal with or without a leading dot; nullopt for anything
// else (empty text, empty parts, parts above 2^32-1, more than MAX_OID_LEN parts).
std::optional<std::vector<oid>> ParseOid(std::string_view text);

}  // namespace tarnwick::snmp
