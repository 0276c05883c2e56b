#pragma once

// The statements of the device search: two statements per way a text can
// match, one for the devices bound now and one for those and the devices only
// the log remembers, each read along one index of the MAC list. Parameters: :low and :high bound a range
// of the matched column ([low, high)), :pattern is a LIKE pattern with "\" as
// its escape, :limit caps the rows.

namespace tarnwick::console {

// The device and its current binding (if any).
#define TARNWICK_SEARCH_SELECT                                                                                     \
    "select l.list_switchip, l.list_devmac, l.list_devip, l.list_devhost, a.swi_port_id,\n"                        \
    " a.swi_ip is not null as present\n"                                                                           \
    "from mv_listmac_tbl l\n"                                                                                      \
    "left join mv_swip_tbl a on a.swi_ip = l.list_switchip and a.swi_devmac = l.list_devmac\n"

#define TARNWICK_SEARCH_PRESENT "and a.swi_ip is not null\nlimit :limit"
#define TARNWICK_SEARCH_ANY                                                                                        \
    "and (a.swi_ip is not null or exists (select 1 from mv_maclog_tbl g where g.swt_ip = l.list_switchip\n"        \
    "   and g.swt_devmac = l.list_devmac collate nocase))\nlimit :limit"

// The MAC address with its octets in reverse order ("5E4D3C2B1A00"), as the
// index mv_listmac_by_mac_end holds it: the last digits of a MAC become the
// beginning of this text.
#define TARNWICK_MAC_END                                                                                           \
    "(substr(l.list_devmac, 16, 2) || substr(l.list_devmac, 13, 2) || substr(l.list_devmac, 10, 2) ||"             \
    " substr(l.list_devmac, 7, 2) || substr(l.list_devmac, 4, 2) || substr(l.list_devmac, 1, 2))"

#define TARNWICK_BY_MAC_START "where l.list_devmac >= :low and l.list_devmac < :high\n"
#define TARNWICK_BY_MAC_END                                                                                        \
    "where " TARNWICK_MAC_END " >= :low and " TARNWICK_MAC_END " < :high\n"                                        \
    " and l.list_devmac like :pattern escape '\\'\n"
#define TARNWICK_BY_IP "where l.list_devip >= :low and l.list_devip < :high\n"
#define TARNWICK_BY_NAME "where l.list_devhost like :pattern escape '\\'\n"

// A MAC address that begins with the given digits (also a whole MAC, and a maker's block).
inline constexpr const char* kPresentByMacStartQry = TARNWICK_SEARCH_SELECT TARNWICK_BY_MAC_START TARNWICK_SEARCH_PRESENT;
inline constexpr const char* kAnyByMacStartQry =
    TARNWICK_SEARCH_SELECT TARNWICK_BY_MAC_START TARNWICK_SEARCH_ANY;
// A MAC address that ends with the given digits.
inline constexpr const char* kPresentByMacEndQry = TARNWICK_SEARCH_SELECT TARNWICK_BY_MAC_END TARNWICK_SEARCH_PRESENT;
inline constexpr const char* kAnyByMacEndQry =
    TARNWICK_SEARCH_SELECT TARNWICK_BY_MAC_END TARNWICK_SEARCH_ANY;
// An IP address that begins with the given text.
inline constexpr const char* kPresentByIpQry = TARNWICK_SEARCH_SELECT TARNWICK_BY_IP TARNWICK_SEARCH_PRESENT;
inline constexpr const char* kAnyByIpQry = TARNWICK_SEARCH_SELECT TARNWICK_BY_IP TARNWICK_SEARCH_ANY;
// A host name that holds the given text.
inline constexpr const char* kPresentByNameQry = TARNWICK_SEARCH_SELECT TARNWICK_BY_NAME TARNWICK_SEARCH_PRESENT;
inline constexpr const char* kAnyByNameQry =
    TARNWICK_SEARCH_SELECT TARNWICK_BY_NAME TARNWICK_SEARCH_ANY;

#undef TARNWICK_SEARCH_SELECT
#undef TARNWICK_SEARCH_PRESENT
#undef TARNWICK_SEARCH_ANY
#undef TARNWICK_MAC_END
#undef TARNWICK_BY_MAC_START
#undef TARNWICK_BY_MAC_END
#undef TARNWICK_BY_IP
#undef TARNWICK_BY_NAME

// The port a device is bound to, for the devices listed.
inline constexpr const char* kSearchPortQry =
    "select sww_port_int, sww_port_name from mv_swid_tbl where sww_ip = :ip and sww_port_id = :portid";

// The newest entry of one status ("UP" or "DOWN") of a device in its switch's MAC log.
inline constexpr const char* kSearchLastLogQry =
    "select swt_date || ' ' || swt_time as at from mv_maclog_tbl where swt_ip = :ip\n"
    " and swt_devmac = :mac collate nocase and swt_status = :status\n"
    " order by swt_date desc, swt_time desc limit 1";

// The first MAC address of the MAC list at or after :low, along the index by MAC.
inline constexpr const char* kSearchNextMacQry =
    "select list_devmac from mv_listmac_tbl where list_devmac >= :low order by list_devmac limit 1";

// The switches with their names, for the search's switch column.
inline constexpr const char* kSearchSwitchesQry = "Select switch_ip, switch_name from mv_switchip_tbl order by switch_id";

}  // namespace tarnwick::console
