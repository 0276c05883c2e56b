#pragma once

// The statements of the settings, data reset windows, exactly as the console sends them.

namespace tarnwick::console {

// ---- switch settings window

// Every registered switch, in the database's natural order.
inline constexpr const char* kSwitchListQry = "Select * from mv_switchip_tbl ";

// A new registration, every column but the row key.
inline constexpr const char* kSwitchInsertSql =
    "insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_telaccount, switch_telpass, switch_name,\n"
    "switch_settype, switch_snmpset, switch_telport, switch_teldisport, switch_telenport, switch_isport,\n"
    "switch_ismail, switch_export, switch_isfport, switch_isfmail, switch_rx, switch_tx, switch_queryip,\n"
    "switch_swtype) values (:ip, :snmplogin, :telaccount, :telpass, :name, :settype, :snmpset, :telport,\n"
    ":teldisport, :telenport, :isport, :ismail, :export, :isfport, :isfmail, :rx, :tx, :queryip, :swtype)";

// A changed registration: the columns this window shows (the policy columns belong to the policy window).
inline constexpr const char* kSwitchUpdateSql =
    "update mv_switchip_tbl set switch_ip=:ip, switch_snmplogin=:snmplogin, switch_telaccount=:telaccount,\n"
    "switch_telpass=:telpass, switch_name=:name, switch_settype=:settype, switch_snmpset=:snmpset,\n"
    "switch_telport=:telport, switch_teldisport=:teldisport, switch_telenport=:telenport,\n"
    "switch_queryip=:queryip, switch_swtype=:swtype where switch_id=:id";

// Another registration of the same address: the stored one trimmed as SwitchAddress reads it (blanks,
// tabs and line breaks around it do not count).
inline constexpr const char* kSwitchAddressTakenQry =
    "select switch_id from mv_switchip_tbl where trim(switch_ip, ' ' || char(9, 10, 11, 12, 13))=:ip "
    "and switch_id<>:id";

inline constexpr const char* kSwitchDeleteSql = "delete from mv_switchip_tbl where switch_id=:id";

// What is recorded about a removed switch, removed after it in this order; its traffic samples stay.
inline constexpr const char* kSwitchRemovalSql[] = {
    "delete  from mv_maclog_tbl where swt_ip=:ip",
    "delete  from sww_tmpmac_tbl where swt_ip=:ip",
    "delete  from mv_swip_tbl where swi_ip=:ip",
    "delete  from mv_swid_tbl where sww_ip=:ip",
    "delete  from mv_listmac_tbl where list_switchip=:ip",
};

// The service's own records about a switch (its bridge address, the ports it
// shut) and its SNMPv3 users, removed with it; each with its table, which a file of an older
// schema version does not have yet.
struct RecordStatement {
    const char* table;
    const char* sql;
};
inline constexpr RecordStatement kSwitchRecordRemovalSql[] = {
    {"mv_swbridge_tbl", "delete from mv_swbridge_tbl where swb_ip=:ip"},
    {"mv_swshut_tbl", "delete from mv_swshut_tbl where sws_ip=:ip"},
    {"mv_swusm_tbl", "delete from mv_swusm_tbl where swu_ip=:ip"},
};

// What a switch whose address changes takes along: every row recorded under
// its old address (matched trimmed, as SwitchAddress reads it) is stored under
// the new one, its history included, so that the views and the service find
// it there. Of the tables every file has:
inline constexpr const char* kSwitchMoveSql[] = {
    "update mv_swid_tbl set sww_ip=:new where trim(sww_ip, ' ' || char(9, 10, 11, 12, 13))=:old",
    "update mv_swip_tbl set swi_ip=:new where trim(swi_ip, ' ' || char(9, 10, 11, 12, 13))=:old",
    "update sww_tmpmac_tbl set swt_ip=:new where trim(swt_ip, ' ' || char(9, 10, 11, 12, 13))=:old",
    "update mv_maclog_tbl set swt_ip=:new where trim(swt_ip, ' ' || char(9, 10, 11, 12, 13))=:old",
    "update mv_listmac_tbl set list_switchip=:new where trim(list_switchip, ' ' || char(9, 10, 11, 12, 13))=:old",
    "update mv_swrx_tbl set rx_ip=:new where trim(rx_ip, ' ' || char(9, 10, 11, 12, 13))=:old",
    "update mv_swtx_tbl set tx_ip=:new where trim(tx_ip, ' ' || char(9, 10, 11, 12, 13))=:old",
};
// and the service's records and the SNMPv3 users, in the tables an older file may not have yet.
inline constexpr RecordStatement kSwitchRecordMoveSql[] = {
    {"mv_swbridge_tbl",
     "update mv_swbridge_tbl set swb_ip=:new where trim(swb_ip, ' ' || char(9, 10, 11, 12, 13))=:old"},
    {"mv_swshut_tbl", "update mv_swshut_tbl set sws_ip=:new where trim(sws_ip, ' ' || char(9, 10, 11, 12, 13))=:old"},
    {"mv_swusm_tbl", "update mv_swusm_tbl set swu_ip=:new where trim(swu_ip, ' ' || char(9, 10, 11, 12, 13))=:old"},
};

// How much a move takes along, for the question before it: the known MAC
// addresses by their allowed flag, the ports, the MAC log rows and the traffic samples.
inline constexpr const char* kSwitchListMacCountQry =
    "select list_isjoin, count(*) as n from mv_listmac_tbl\n"
    "where trim(list_switchip, ' ' || char(9, 10, 11, 12, 13))=:ip group by list_isjoin";
inline constexpr const char* kSwitchRecordCountQry =
    "select (select count(*) from mv_swid_tbl where trim(sww_ip, ' ' || char(9, 10, 11, 12, 13))=:ip) as ports,\n"
    "(select count(*) from mv_maclog_tbl where trim(swt_ip, ' ' || char(9, 10, 11, 12, 13))=:ip) as logs,\n"
    "(select count(*) from mv_swrx_tbl where trim(rx_ip, ' ' || char(9, 10, 11, 12, 13))=:ip) +\n"
    "(select count(*) from mv_swtx_tbl where trim(tx_ip, ' ' || char(9, 10, 11, 12, 13))=:ip) as samples";

// The SNMPv3 users of a switch, as stored (shown as they are, also when a name does not read).
inline constexpr const char* kSwitchUsersQry = "select * from mv_swusm_tbl where swu_ip=:ip";

// ---- policy settings window

// The switch by its address, the stored one trimmed as SwitchAddress reads it.
inline constexpr const char* kPolicySwitchQry =
    "Select * from mv_switchip_tbl  where trim(switch_ip, ' ' || char(9, 10, 11, 12, 13)) = :ip order by switch_id";

// The known MAC addresses of one switch, each with its binding if it has one.
inline constexpr const char* kPolicyListQry =
    "Select a.*, b.* from mv_listmac_tbl a left outer join mv_swip_tbl b\n"
    "on a.list_switchip=b.swi_ip and a.list_devmac=b.swi_devmac\n"
    "where a.list_switchip=:ip";

inline constexpr const char* kPolicyUpdateSql =
    "update mv_switchip_tbl set switch_isport=:isport, switch_ismail=:ismail, switch_export=:export,\n"
    "switch_isfport=:isfport, switch_isfmail=:isfmail, switch_tx=:tx, switch_rx=:rx where switch_id=:id";

inline constexpr const char* kPolicyListUpdateSql =
    "update mv_listmac_tbl set list_isjoin=:join, list_devip=:devip, list_devhost=:devhost\n"
    "where list_switchip=:switchip and list_devmac=:mac";

// ---- mail settings window

inline constexpr const char* kMailQry = "Select * from mv_mailset_tbl";

inline constexpr const char* kMailUpdateSql =
    "update mv_mailset_tbl set mail_server=:server, mail_port=:port, mail_isauth=:auth, mail_account=:account,\n"
    "mail_pass=:pass, mail_mailer=:mailer, mail_recever =:recever";

// ---- data reset window: everything recorded, in this order; switches and mail settings stay.

inline constexpr const char* kDataResetSql[] = {
    "delete  from sww_tmpmac_tbl",
    "delete from mv_listmac_tbl",
    "delete from  mv_maclog_tbl",
    "delete  from  mv_swip_tbl",
    "delete from  mv_swid_tbl",
    "delete from  mv_swrx_tbl",
    "delete from mv_swtx_tbl",
};

// With the recorded data, the service's own records go (as in kSwitchRecordRemovalSql).
inline constexpr RecordStatement kDataResetRecordsSql[] = {
    {"mv_swbridge_tbl", "delete from mv_swbridge_tbl"},
    {"mv_swshut_tbl", "delete from mv_swshut_tbl"},
};

// Whether the file has the table (an older schema version may not).
inline constexpr const char* kTableExistsQry = "select name from sqlite_master where type='table' and name=:name";

}  // namespace tarnwick::console
