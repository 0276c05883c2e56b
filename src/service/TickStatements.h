/*
 * Holds the SQL of the tick as compile-time text with named parameters, which the caller binds
 * under exactly the names written here. The views refer to string literals, so they stay valid for
 * the whole run.
 */
#pragma once

#include <string_view>

namespace tarnwick::service {

// The statements of the tick, as the tick runs them on the connection.
struct TickStatements {
    // The order matters to the tick: of two rows with the same trimmed address the one with the
    // lower switch_id is polled, and waiting enforcement runs in this order.
    static constexpr std::string_view switchList = " Select * from mv_switchip_tbl  order by switch_id";
    static constexpr std::string_view portById = " Select * from mv_swid_tbl where sww_ip=:ip and sww_port_id=:portid ";
    static constexpr std::string_view bindingCursor =
        " Select * from mv_swip_tbl  where swi_ip=:ip and swi_port_id = :portid ";
    static constexpr std::string_view portByBridgePort =
        " Select * from mv_swid_tbl where sww_ip=:ip and sww_port_int=:portint ";
    static constexpr std::string_view macListEntry =
        " Select * from mv_listmac_tbl where list_switchip=:switchip and list_devmac=:mac ";
    // The value bound to :mac is a LIKE pattern here, so % and _ in it act as wildcards.
    static constexpr std::string_view bindingsByMac =
        " Select *  from mv_swip_tbl  where swi_ip=:ip and swi_devmac like :mac ";
    static constexpr std::string_view presentByMac =
        " Select *  from sww_tmpmac_tbl  where  swt_ip=:ip and swt_devmac like :mac ";
    // No columns are named, so the values go in by position: their number and order must match the
    // table's columns.
    static constexpr std::string_view logInsert =
        " insert into mv_maclog_tbl values( :swt_date, :swt_time, :swt_devmac, :swt_devip, :swt_status, :swt_ip) ";
    static constexpr std::string_view presentInsert = " insert into sww_tmpmac_tbl values( :swt_ip, :swt_devmac) ";
    static constexpr std::string_view receiveSampleInsert =
        " insert into mv_swrx_tbl values(:ip, :rxdatehh, :rxdatetime, :rx, :rxportid, :rxc) ";
    static constexpr std::string_view transmitSampleInsert =
        " insert into mv_swtx_tbl values(:ip, :txdatehh, :txdatetime, :tx, :txportid, :txc) ";
    // Removes every binding of the switch at once, while the next statement removes a single
    // address.
    static constexpr std::string_view delswi_Qry = "delete  from mv_swip_tbl where swi_ip =:ip";
    static constexpr std::string_view deltmpmac_Qry =
        "delete  from sww_tmpmac_tbl where  swt_ip=:swt_ip and swt_devmac=:swt_devmac";
};

}  // namespace tarnwick::service
