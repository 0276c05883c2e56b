#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::service {

// The statements of the two enforcement workers, as they send them. A switch
// row is looked up by its address trimmed as SwitchAddress reads it.
struct EnforcementStatements {
    static constexpr std::string_view mailSettings =
        "select mail_server, mail_port, mail_isauth, mail_account, mail_pass, mail_mailer, mail_recever from "
        "mv_mailset_tbl ";
    static constexpr std::string_view blockUpdate =
        "update mv_swid_tbl set sww_port_isblock=:block where sww_ip=:ip and sww_port_id=:portid ";
    static constexpr std::string_view trafficPolicy =
        "Select switch_export, switch_isfmail, switch_name, switch_isfport,switch_snmpset, switch_ip, switch_rx, "
        "switch_tx  from mv_switchip_tbl where trim(switch_ip, ' ' || char(9, 10, 11, 12, 13))=:ip";
    static constexpr std::string_view trafficPorts =
        "Select sww_port_id, sww_port_int, sww_port_txc, sww_port_rxc from mv_swid_tbl where sww_ip=:ip";
    static constexpr std::string_view macAllowed =
        " select list_switchip from mv_listmac_tbl where list_switchip=:switchip and list_devmac=:mac and  "
        "list_isjoin=:isjoin";
    static constexpr std::string_view portBridgePort =
        "select sww_port_int from mv_swid_tbl where sww_ip=:ip and sww_port_id=:portid";
    static constexpr std::string_view macPolicy =
        "Select switch_export, switch_ismail, switch_name, switch_isport,switch_snmpset, switch_ip  from "
        "mv_switchip_tbl where trim(switch_ip, ' ' || char(9, 10, 11, 12, 13))=:ip";
};

// The service's records of its own acts, which outlive the process: the
// ports it shut (mv_swshut_tbl, one row a port and MAC address, the MAC empty
// for a rate) and the registered switches' bridge addresses (mv_swbridge_tbl).
struct ShutRecordStatements {
    static constexpr std::string_view ofSwitch =
        "select sws_port_id, sws_devmac, sws_state from mv_swshut_tbl where sws_ip=:ip";
    // Written before the set is sent, so that a switch that takes a set whose
    // answer is lost (or whose flag write fails) is still known as shut by us.
    static constexpr std::string_view recordSent =
        "insert into mv_swshut_tbl (sws_ip, sws_port_id, sws_devmac, sws_state) select :ip, :portid, :mac, 'SENT' "
        "where not exists (select 1 from mv_swshut_tbl where sws_ip=:ip and sws_port_id=:portid and "
        "sws_devmac=:mac and sws_state in ('SENT', 'SHUT'))";
    static constexpr std::string_view markTaken =
        "update mv_swshut_tbl set sws_state='SHUT' where sws_ip=:ip and sws_port_id=:portid and sws_state='SENT'";
    static constexpr std::string_view dropSent =
        "delete from mv_swshut_tbl where sws_ip=:ip and sws_port_id=:portid and sws_state='SENT'";
    // The port is up again: each device it was shut for is let in for a
    // stay (since: the time of the poll that found the port up); a shut for
    // a rate is over.
    static constexpr std::string_view dropReenabledBeforeReenable =
        "delete from mv_swshut_tbl where sws_ip=:ip and sws_port_id=:portid and sws_state in ('REENABLED', "
        "'STAYING') and sws_devmac in (select sws_devmac from mv_swshut_tbl where sws_ip=:ip and "
        "sws_port_id=:portid and sws_state='SHUT')";
    static constexpr std::string_view reenable =
        "update mv_swshut_tbl set sws_state='REENABLED', sws_since=:since where sws_ip=:ip and sws_port_id=:portid "
        "and sws_state='SHUT' and sws_devmac<>''";
    static constexpr std::string_view dropRateShut =
        "delete from mv_swshut_tbl where sws_ip=:ip and sws_port_id=:portid and sws_state='SHUT' and sws_devmac=''";
    // A re-enabled port's device begins its stay when a poll finds it behind
    // the port: a switch forgets a port's devices while the port is down and
    // learns them again only when they talk. The stay ends at the first poll
    // after that which no longer finds it there; a stay that has not begun
    // ends once the re-enable is older than kStayWaitBound (cutoff: that
    // moment's text). Run after the switch's bindings are written.
    static constexpr std::string_view stayEnded =
        "delete from mv_swshut_tbl where sws_ip=:ip and sws_state='STAYING' and not exists (select 1 from "
        "mv_swip_tbl where swi_ip=sws_ip and swi_port_id=sws_port_id and swi_devmac=sws_devmac)";
    static constexpr std::string_view stayBegun =
        "update mv_swshut_tbl set sws_state='STAYING' where sws_ip=:ip and sws_state='REENABLED' and exists (select "
        "1 from mv_swip_tbl where swi_ip=sws_ip and swi_port_id=sws_port_id and swi_devmac=sws_devmac)";
    static constexpr std::string_view stayNeverBegun =
        "delete from mv_swshut_tbl where sws_ip=:ip and sws_state='REENABLED' and (sws_since is null or "
        "sws_since<:cutoff)";
    static constexpr std::string_view reenabledFor =
        "select sws_state from mv_swshut_tbl where sws_ip=:ip and sws_port_id=:portid and sws_devmac=:mac and "
        "sws_state in ('REENABLED', 'STAYING')";
    // A further device behind a port the switch holds down for us: the shut
    // stands for it too.
    static constexpr std::string_view addToShut =
        "insert into mv_swshut_tbl (sws_ip, sws_port_id, sws_devmac, sws_state) select :ip, :portid, :mac, 'SHUT' "
        "where exists (select 1 from mv_swshut_tbl where sws_ip=:ip and sws_port_id=:portid and sws_state='SHUT') "
        "and not exists (select 1 from mv_swshut_tbl where sws_ip=:ip and sws_port_id=:portid and sws_devmac=:mac)";
    static constexpr std::string_view setFlag =
        "update mv_swid_tbl set sww_port_isblock=:block where sww_ip=:ip and sww_port_id=:portid ";

    static constexpr std::string_view bridgeOf = "select swb_mac from mv_swbridge_tbl where swb_ip=:ip";
    static constexpr std::string_view bridgeDelete = "delete from mv_swbridge_tbl where swb_ip=:ip";
    static constexpr std::string_view bridgeInsert = "insert into mv_swbridge_tbl (swb_ip, swb_mac) values (:ip, :mac)";
    // The bridge addresses of the other switches registered now.
    static constexpr std::string_view otherBridges =
        "select swb_ip, swb_mac from mv_swbridge_tbl where swb_ip<>:ip and swb_ip in (select trim(switch_ip, ' ' "
        "|| char(9, 10, 11, 12, 13)) from mv_switchip_tbl)";
};

// How long a re-enabled port waits for the device it was shut for to come
// back before the device counts as gone: a device that returns later is a
// new arrival, judged again.
inline constexpr std::chrono::hours kStayWaitBound{24};

// ifAdminStatus of an interface, followed by its index; set to 2 (down) to shut it.
inline constexpr std::string_view kIfAdminStatusOid = ".1.3.6.1.2.1.2.2.1.7.";

// The items of an exception-port list: split at commas and at blanks (blanks
// around a comma belong to the separator), an item may be enclosed in double
// quotes (a doubled quote inside stands for one), each item blank-trimmed.
// "1,,3" has an empty middle item.
std::vector<std::string> exceptionItems(std::string_view exportText);

// True when an item of the list equals the bridge port text exactly:
// "2,5" covers 5 and not 15; "13" does not cover 3.
bool isExceptionPort(std::string_view exportText, std::string_view portInt);

// A stored rate as decimal text, converted to a signed 64-bit integer;
// throws std::invalid_argument for anything else (empty text included).
std::int64_t parseRate(std::string_view text);

// Over when either rate is greater than its threshold; equal is not over.
constexpr bool isOverThreshold(std::int64_t rx, std::int64_t tx, std::int64_t rxLimit, std::int64_t txLimit)
{
    return tx > txLimit || rx > rxLimit;
}

// The rates of a port read in this tick, in Byte/s; a direction not read is empty.
struct PortRates {
    std::optional<std::int64_t> rx;
    std::optional<std::int64_t> tx;
};

// The same for the rates read in this tick: a direction not read is never over.
constexpr bool isOverThreshold(const PortRates& rates, std::int64_t rxLimit, std::int64_t txLimit)
{
    return (rates.rx && *rates.rx > rxLimit) || (rates.tx && *rates.tx > txLimit);
}

}  // namespace tarnwick::service
