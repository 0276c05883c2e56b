#pragma once

#include <mutex>

namespace tarnwick::snmp {

// net-snmp's library keeps global state: every use of it in a program goes
// through this lock.
std::mutex& NetSnmpLibraryMutex();

// Sets net-snmp up for the single-session API without reading anything from
// the machine: no snmp.conf, host files, persistent files, MIB files or
// environment variables (init_snmp is never called; snmp_sess_init registers
// the transports, and SNMPv3's User-based Security Model is set up by hand).
// Call it before any other use of the library. OIDs print as "iso.3.6.1..."
// and values in net-snmp's default forms. Call under NetSnmpLibraryMutex();
// runs once.
void PrepareNetSnmpLibrary();

}  // namespace tarnwick::snmp
