#include "NetSnmpLibrary.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace tarnwick::snmp {

std::mutex& NetSnmpLibraryMutex()
{
    static std::mutex mutex;
    return mutex;
}

void PrepareNetSnmpLibrary()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);

    // SNMPv3: the security models (USM) and the library's own engine, which
    // USM's engine ID discovery needs, set up as the library's start-up does
    // after reading its configuration, but without reading any. This runs
    // before the first snmp_sess_init, so no other part's start-up runs here.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, "tarnwick");
    init_snmpv3("tarnwick");
    snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG, nullptr);
    snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG, nullptr);

    // Output forms, set explicitly rather than taken from snmp.conf: with no
    // MIB loaded the module form prints "iso.3.6.1.2.1.2.2.1.10.5".
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT, NETSNMP_OID_OUTPUT_MODULE);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_STRING_OUTPUT_FORMAT, 0);
    for (int flag : {NETSNMP_DS_LIB_PRINT_NUMERIC_ENUM, NETSNMP_DS_LIB_PRINT_NUMERIC_OIDS,
                     NETSNMP_DS_LIB_DONT_BREAKDOWN_OIDS, NETSNMP_DS_LIB_PRINT_FULL_OID, NETSNMP_DS_LIB_QUICK_PRINT,
                     NETSNMP_DS_LIB_QUICKE_PRINT, NETSNMP_DS_LIB_NUMERIC_TIMETICKS, NETSNMP_DS_LIB_ESCAPE_QUOTES,
                     NETSNMP_DS_LIB_PRINT_BARE_VALUE, NETSNMP_DS_LIB_EXTENDED_INDEX, NETSNMP_DS_LIB_PRINT_HEX_TEXT,
                     NETSNMP_DS_LIB_PRINT_UCD_STYLE_OID, NETSNMP_DS_LIB_DONT_PRINT_UNITS,
                     NETSNMP_DS_LIB_NO_DISPLAY_HINT, NETSNMP_DS_LIB_2DIGIT_HEX_OUTPUT})
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, flag, 0);
}

}  // namespace tarnwick::snmp
