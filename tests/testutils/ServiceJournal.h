#pragma once

#include <string>

namespace tarnwick::testutils {

// The service's first journal line when it polls at the test suite's
// interval (TARNWICK_TEST_POLL_SECONDS), with its line end.
inline std::string pollIntervalLine(int seconds)
{
    return "mvtarnwick: polling every " + std::to_string(seconds) +
           " s, not every 60 s: TARNWICK_TEST_POLL_SECONDS is set, a setting for the test suite only\n";
}

}  // namespace tarnwick::testutils
