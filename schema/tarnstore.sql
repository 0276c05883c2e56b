-- The monitoring database, created once at installation.
-- Column order is binding: several inserts go by position.
PRAGMA journal_mode=WAL;
-- The schema version: what this file declares (tables, indexes, planner
-- statistics). A file of an older version is brought to it by the program
-- that opens it first (the install step or the service): it gets every index
-- and the statistics declared below. Raise the number whenever a release
-- changes them; what a declaration cannot say (a new column) goes into the
-- upgrade steps of src/store/SchemaUpgrade.cpp under the new number.
PRAGMA user_version = 4;

CREATE TABLE mv_switchip_tbl (
  switch_id INTEGER PRIMARY KEY,
  switch_ip VARCHAR(255),
  switch_snmplogin VARCHAR(255),
  switch_telaccount VARCHAR(255),
  switch_telpass VARCHAR(255),
  switch_name VARCHAR(255),
  switch_settype INTEGER,
  switch_snmpset VARCHAR(255),
  switch_telport VARCHAR(255),
  switch_teldisport TEXT,
  switch_telenport TEXT,
  switch_isport BOOLEAN,
  switch_ismail BOOLEAN,
  switch_export VARCHAR(255),
  switch_isfport BOOLEAN,
  switch_isfmail BOOLEAN,
  switch_rx INTEGER,
  switch_tx INTEGER,
  switch_queryip BOOLEAN,
  switch_swtype VARCHAR(255)
);

CREATE TABLE mv_swid_tbl (
  sww_id INTEGER PRIMARY KEY,
  sww_ip VARCHAR(255),
  sww_port_id VARCHAR(255),
  sww_port_name VARCHAR(255),
  sww_port_speed VARCHAR(255),
  sww_port_status VARCHAR(255),
  sww_port_int VARCHAR(255),
  sww_port_isblock BOOLEAN,
  sww_port_txc INTEGER,
  sww_port_txd VARCHAR(255),
  sww_port_rxd VARCHAR(255),
  sww_port_rxc INTEGER,
  sww_port_txtime VARCHAR(255),
  sww_port_rxtime VARCHAR(255)
);

CREATE TABLE mv_swip_tbl (
  swi_ip VARCHAR(255),
  swi_devmac VARCHAR(255),
  swi_port_id VARCHAR(255),
  swi_devip VARCHAR(255),
  swi_devhost VARCHAR(255)
);

CREATE TABLE sww_tmpmac_tbl (
  swt_ip VARCHAR(255),
  swt_devmac VARCHAR(255)
);

CREATE TABLE mv_maclog_tbl (
  swt_date VARCHAR(255),
  swt_time VARCHAR(255),
  swt_devmac VARCHAR(255),
  swt_devip VARCHAR(255),
  swt_status VARCHAR(255),
  swt_ip VARCHAR(255)
);

CREATE TABLE mv_listmac_tbl (
  list_switchip VARCHAR(255),
  list_devmac VARCHAR(255),
  list_isport BOOLEAN,
  list_ismail BOOLEAN,
  list_isjoin BOOLEAN,
  list_devip VARCHAR(255),
  list_devhost VARCHAR(255)
);

CREATE TABLE mv_swrx_tbl (
  rx_ip VARCHAR(255),
  rx_datehh VARCHAR(255),
  rx_datetime VARCHAR(255),
  rx_rx INTEGER,
  rx_portid VARCHAR(255),
  rx_rxc INTEGER
);

CREATE TABLE mv_swtx_tbl (
  tx_ip VARCHAR(255),
  tx_datehh VARCHAR(255),
  tx_dattime VARCHAR(255),
  tx_tx INTEGER,
  tx_portid VARCHAR(255),
  tx_txc INTEGER
);

CREATE TABLE mv_mailset_tbl (
  mail_server VARCHAR(255),
  mail_port VARCHAR(255),
  mail_isauth BOOLEAN,
  mail_account VARCHAR(255),
  mail_pass VARCHAR(255),
  mail_mailer VARCHAR(255),
  mail_recever VARCHAR(255)
);

-- What the service knows of its own acts, kept so that a restart, a write
-- that failed or a neighbour that is silent changes nothing; checked against
-- what the switches report at every poll.
-- The bridge address (dot1dBaseBridgeAddress) of a registered switch as its
-- last poll read it, as MAC text: a port behind which another registered
-- switch's address is learned is an uplink and is never shut.
CREATE TABLE mv_swbridge_tbl (
  swb_ip VARCHAR(255),
  swb_mac VARCHAR(255)
);

-- The ports the service shut, one row for each MAC address a port was shut
-- for (empty text for a rate over its threshold). sws_state: "SENT" while the
-- set is on its way, "SHUT" once the switch has taken it or holds the port
-- down, "REENABLED" once the port was seen up again (sws_since: when, as
-- yyyy/mm/dd hh:nn:ss), "STAYING" once the device was seen behind the port
-- after that. A re-enabled port lets its device in for one stay: it is not
-- shut again for it until a poll no longer finds it behind the port after it
-- came back, or it has not come back within a day.
CREATE TABLE mv_swshut_tbl (
  sws_ip VARCHAR(255),
  sws_port_id VARCHAR(255),
  sws_devmac VARCHAR(255),
  sws_state VARCHAR(255),
  sws_since VARCHAR(255)
);

-- The SNMPv3 users of a switch (User-based Security Model). A switch without
-- a 'read' row is asked with its communities. With one, every request to it
-- is SNMPv3: the polls as the 'read' user, the sets that shut and re-enable
-- ports as the 'write' user, or the read user when there is none. The names
-- are those the walk and set tools take (levels noAuthNoPriv, authNoPriv,
-- authPriv; SHA-256, SHA, ...; AES, AES-256, ...); the passphrases are
-- protected with the credential key, as the communities are. At most two
-- rows a switch, read at its poll: too few for an index to pay.
CREATE TABLE mv_swusm_tbl (
  swu_ip VARCHAR(255),
  swu_role VARCHAR(255),
  swu_user VARCHAR(255),
  swu_level VARCHAR(255),
  swu_auth VARCHAR(255),
  swu_authpass VARCHAR(255),
  swu_priv VARCHAR(255),
  swu_privpass VARCHAR(255),
  swu_context VARCHAR(255)
);

-- An empty server means that no mail is sent.
INSERT INTO mv_mailset_tbl VALUES ('', '25', 'N', '', '', '', '');

-- Indexes on the switch-address columns that the views and the poll use.
CREATE INDEX mv_maclog_by_switch_time ON mv_maclog_tbl (swt_ip, swt_date DESC, swt_time DESC);
CREATE INDEX mv_maclog_by_switch_mac ON mv_maclog_tbl (swt_ip, swt_devmac COLLATE NOCASE, swt_date DESC, swt_time DESC);
CREATE INDEX mv_swrx_by_port_time ON mv_swrx_tbl (rx_ip, rx_portid, rx_datetime DESC);
CREATE INDEX mv_swtx_by_port_time ON mv_swtx_tbl (tx_ip, tx_portid, tx_dattime DESC);
-- The port indexes lead with the port number, so that the port list of one
-- switch is still read in the order the ports were recorded.
CREATE INDEX mv_swid_by_port_id ON mv_swid_tbl (sww_port_id, sww_ip);
CREATE INDEX mv_swid_by_port_int ON mv_swid_tbl (sww_port_int, sww_ip);
-- The MAC log filtered by one day: LIKE compares without regard to case, so
-- only an index that collates the date NOCASE narrows the log to the day's
-- rows; the binary date index above gives the newest-first order. It holds
-- every column, so that a day's rows are read side by side from the index
-- instead of one table page each.
CREATE INDEX mv_maclog_by_switch_day ON mv_maclog_tbl (swt_ip, swt_date COLLATE NOCASE, swt_time, swt_devmac,
  swt_status, swt_devip);
-- Holds every column of the MAC list, so that the MAC log view finds the
-- device name of each row in the index alone.
CREATE INDEX mv_listmac_by_mac ON mv_listmac_tbl (list_switchip, list_devmac, list_devhost, list_devip, list_isjoin,
  list_isport, list_ismail);
CREATE INDEX mv_swip_by_mac ON mv_swip_tbl (swi_ip, swi_devmac);
CREATE INDEX sww_tmpmac_by_mac ON sww_tmpmac_tbl (swt_ip, swt_devmac);
-- The console's device search across every switch: the MAC list by the
-- beginning of a MAC address, by its end (the octets in reverse order, so the
-- last digits come first), by the beginning of an IP address, and by host
-- name (a part of a name is looked for along that narrow index, not the
-- table). Each holds the columns the search shows.
CREATE INDEX mv_listmac_by_devmac ON mv_listmac_tbl (list_devmac, list_switchip, list_devip, list_devhost);
CREATE INDEX mv_listmac_by_mac_end ON mv_listmac_tbl ((substr(list_devmac, 16, 2) || substr(list_devmac, 13, 2) ||
  substr(list_devmac, 10, 2) || substr(list_devmac, 7, 2) || substr(list_devmac, 4, 2) || substr(list_devmac, 1, 2)),
  list_switchip, list_devmac, list_devip, list_devhost);
CREATE INDEX mv_listmac_by_devip ON mv_listmac_tbl (list_devip, list_switchip, list_devmac, list_devhost);
CREATE INDEX mv_listmac_by_devhost ON mv_listmac_tbl (list_devhost, list_switchip, list_devmac, list_devip);

-- Fixed statistics for the query planner, in the shape of a large
-- installation: 20 switches of 48 ports, 2000 devices and 10 million MAC log
-- rows (about 1400 a switch and day), 50 million traffic samples. Without
-- statistics the planner guesses, and reads the log of one MAC along the time
-- index; with these the views pick their indexes on a young database as on an
-- old one. The programs never run ANALYZE; these rows stay as installed.
-- "noskipscan" keeps the planner from reading an index by its second column
-- alone, which would change the order of rows that a statement without ORDER
-- BY returns (the port list of a switch comes in the order it was recorded).
-- "sz=64" tells the planner how short the host name index's rows are (by
-- the declared types they would look as wide as the table's), so that a part
-- of a name is looked for along that index rather than the table.
ANALYZE;
DELETE FROM sqlite_stat1;
INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES
  ('mv_switchip_tbl', NULL, '20'),
  ('mv_mailset_tbl', NULL, '1'),
  ('mv_maclog_tbl', 'mv_maclog_by_switch_time', '10000000 500000 1400 1 noskipscan'),
  ('mv_maclog_tbl', 'mv_maclog_by_switch_mac', '10000000 500000 250 2 1 noskipscan'),
  ('mv_maclog_tbl', 'mv_maclog_by_switch_day', '10000000 500000 1400 1 1 1 1 noskipscan'),
  ('mv_swrx_tbl', 'mv_swrx_by_port_time', '25000000 1250000 26000 1 noskipscan'),
  ('mv_swtx_tbl', 'mv_swtx_by_port_time', '25000000 1250000 26000 1 noskipscan'),
  ('mv_swid_tbl', 'mv_swid_by_port_id', '960 20 1 noskipscan'),
  ('mv_swid_tbl', 'mv_swid_by_port_int', '960 20 1 noskipscan'),
  ('mv_listmac_tbl', 'mv_listmac_by_mac', '40000 2000 1 1 1 1 1 1 noskipscan'),
  ('mv_listmac_tbl', 'mv_listmac_by_devmac', '40000 20 1 1 1 noskipscan'),
  ('mv_listmac_tbl', 'mv_listmac_by_mac_end', '40000 20 1 1 1 1 noskipscan'),
  ('mv_listmac_tbl', 'mv_listmac_by_devip', '40000 20 1 1 1 noskipscan'),
  ('mv_listmac_tbl', 'mv_listmac_by_devhost', '40000 20 1 1 1 noskipscan sz=64'),
  ('mv_swip_tbl', 'mv_swip_by_mac', '4000 200 1 noskipscan'),
  ('sww_tmpmac_tbl', 'sww_tmpmac_by_mac', '4000 200 1 noskipscan');
