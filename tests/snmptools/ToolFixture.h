#pragma once

// What the walk and set tools' tests share: where the built tools are and
// the switch they walk.

#include "Sandbox.h"
#include "SimSwitch.h"

#include <string>

namespace tarnwick::snmp::test {

inline std::string program(const std::string& name)
{
    return testutils::binaryFolder() + "/" + name;
}

// Four ports, among them a description with quotes, an empty one, a port
// without ifSpeed and a counter past 2^32, and three forwarding entries.
inline testutils::SimState sampleSwitch()
{
    testutils::SimState state;
    state.interfaces = {
        {1, "GigabitEthernet0/1", 1000000000, 1, 1, 0, 0},
        {3, "Port \"three\" with quotes", 100000000, 1, 1, 99, 4294967295u},
        {5, "", std::nullopt, 1, 2, 1234, 77},
        {12, "uplink", 10000000, 2, 2, 4294967296u + 8, 1},
    };
    state.bridgePorts = {{1, 1}, {3, 3}, {12, 12}};
    state.fdb = {{"41:42:43:44:45:46", 1}, {"00:1A:0A:3C:4D:5E", 3}, {"00:00:00:00:00:01", 12}};
    return state;
}

}  // namespace tarnwick::snmp::test
