#pragma once

#include <sys/prctl.h>

namespace tarnwick {

// Makes this process undumpable: no core file is written of it, and other
// processes of its user cannot attach to it or read its memory through
// /proc. The service and the SNMP tools hold passphrases and keys in memory,
// which a core file would keep in the clear. Called first thing in main, before
// any secret is read. False when the kernel refused (errno says why).
inline bool makeUndumpable()
{
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

}  // namespace tarnwick
