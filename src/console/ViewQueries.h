#pragma once

// The statements of the main window's views, exactly as the console sends them.

namespace tarnwick::console {

// The registered switches, in the order of registration.
inline constexpr const char* kIpQry = "Select * from mv_switchip_tbl  order by switch_id";

// Port states of one switch (first tab).
inline constexpr const char* kPortStatusQry = "Select * from mv_swid_tbl where sww_ip=:ip";

// MAC addresses behind the ports of one switch (second tab).
inline constexpr const char* kIpStatusQry =
    "Select a.*, b.sww_port_id, b.sww_port_int, sww_id From mv_swip_tbl a left outer join mv_swid_tbl b\n"
    "on a.swi_ip = b.sww_ip and a.swi_port_id=b.sww_port_id\n"
    "where a.swi_ip=:ip ORDER BY b.sww_id";

// The MAC list entry of one device on the selected switch, for the second tab's IP address and name.
inline constexpr const char* kListMacQry =
    "Select * from mv_listmac_tbl where  list_devmac=:mac and list_switchip=:switchip";

// The MAC on/off-line log of one switch (third tab), newest first, at most 250 rows.
inline constexpr const char* kMacLogQry =
    "Select a.* , b.* from mv_maclog_tbl a left outer join mv_listmac_tbl b on a.swt_ip=b.list_switchip\n"
    "and a.swt_devmac=b.list_devmac  \n"
    "where a. swt_ip =:ip  and a.swt_date like :date \n"
    "and a.swt_devmac like :swt_devmac \n"
    "order by a.swt_date desc , a.swt_time desc limit 0, 250\n";

// The 60 newest traffic samples of one port (fourth tab).
inline constexpr const char* kRxcQry =
    "select  * from mv_swrx_tbl where rx_ip=:ip and rx_portid=:portid  \n"
    "order by rx_datetime desc limit 0, 60";
inline constexpr const char* kTxcQry =
    "select  * from mv_swtx_tbl where tx_ip=:ip and tx_portid=:portid \n"
    "order by tx_dattime desc  limit 0, 60";

// The samples are read oldest first.
inline constexpr const char* kRxcSort = "rx_datetime asc";
inline constexpr const char* kTxcSort = "tx_dattime asc";

// The write community of the selected switch, for re-enabling a port; the
// stored address trimmed as SwitchAddress reads it.
inline constexpr const char* kSwitchSetQry =
    "Select switch_name, switch_snmpset, switch_ip  from mv_switchip_tbl where "
    "trim(switch_ip, ' ' || char(9, 10, 11, 12, 13))=:ip";

// Clears the blocked flag of one port row.
inline constexpr const char* kClearBlockSql = "update mv_swid_tbl set sww_port_isblock=:isblock where sww_id=:sww_id";

// ifAdminStatus of an interface index; 1 is up.
inline constexpr const char* kAdminStatusOid = ".1.3.6.1.2.1.2.2.1.7.";

}  // namespace tarnwick::console
