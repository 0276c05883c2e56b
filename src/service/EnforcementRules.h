#pragma once

#include <cstdint>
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
    static constexpr std::string_view portBlocked =
        "select sww_port_isblock from mv_swid_tbl where sww_ip=:ip and sww_port_id=:portid";
    static constexpr std::string_view macPolicy =
        "Select switch_export, switch_ismail, switch_name, switch_isport,switch_snmpset, switch_ip  from "
        "mv_switchip_tbl where trim(switch_ip, ' ' || char(9, 10, 11, 12, 13))=:ip";
};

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

}  // namespace tarnwick::service
