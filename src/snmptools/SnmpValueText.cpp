/*
 * Turns net-snmp values and object identifiers into text, and dotted text back into identifiers.
 * SnmpValueText picks the conversion by the binding's type tag and hands identifiers to OidText;
 * ParseOid goes the other way. Nothing here keeps state, and unusable input gives empty text or
 * nullopt instead of an exception.
 */
#include "SnmpValueText.h"

#include <net-snmp/net-snmp-includes.h>

#include <charconv>
#include <cstdint>

namespace tarnwick::snmp {

std::string SnmpValueText(const netsnmp_variable_list& var)
{
    switch (var.type) {
    case ASN_INTEGER:
        if (var.val.integer == nullptr)
            return {};
        return std::to_string(*var.val.integer);
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
        if (var.val.integer == nullptr)
            return {};
        // The library holds these in a long; the cast keeps the low 32 bits, so a sign-extended -1
        // prints as 4294967295.
        return std::to_string(static_cast<std::uint32_t>(*var.val.integer));
    case ASN_COUNTER64:
        if (var.val.counter64 == nullptr)
            return {};
        // Upper bits in low would corrupt the high half, hence its cast; high 1 and low 5 give
        // 4294967301.
        return std::to_string((static_cast<std::uint64_t>(var.val.counter64->high) << 32) |
                              static_cast<std::uint32_t>(var.val.counter64->low));
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
        if (var.val.string == nullptr)
            return {};
        return std::string(reinterpret_cast<const char*>(var.val.string), var.val_len);
    case ASN_IPADDRESS: {
        if (var.val.string == nullptr || var.val_len != 4)
            return {};
        const unsigned char* b = var.val.string;
        return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
               std::to_string(b[3]);
    }
    case ASN_OBJECT_ID:
        if (var.val.objid == nullptr)
            return {};
        // val_len counts bytes, OidText wants parts.
        return OidText(var.val.objid, var.val_len / sizeof(oid));
    default:  // ASN_NULL, exceptions, unknown types
        return {};
    }
}

std::string OidText(const oid* name, std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string(static_cast<std::uint32_t>(name[i]));
    }
    return text;
}

std::optional<std::vector<oid>> ParseOid(std::string_view text)
{
    if (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::vector<oid> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // Ten digits fit 4294967295 and cannot overflow value. An empty part also catches "1..3"
        // and a trailing dot.
        if (part.empty() || part.size() > 10)
            return std::nullopt;
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops quietly at a non-digit, so "12a" is caught only by comparing end.
        if (ec != std::errc{} || end != part.data() + part.size() || value > 0xFFFFFFFFull)
            return std::nullopt;
        parts.push_back(static_cast<oid>(value));
        if (parts.size() > MAX_OID_LEN)
            return std::nullopt;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

}  // namespace tarnwick::snmp
