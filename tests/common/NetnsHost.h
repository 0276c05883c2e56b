#pragma once

#include <string>

namespace tarnwick::testutils {

// A host of the test's own: a network namespace joined to this machine by a
// veth pair, with a fixed hardware address. Removed again when the object goes.
// Needs root and iproute2; available() tells whether it could be made, and a
// test that needs the host fails when it could not.
class NetnsHost {
public:
    // The host gets 10.231.<subnet>.2, this side 10.231.<subnet>.1.
    NetnsHost(int subnet, const std::string& mac, bool answersEcho);
    ~NetnsHost();
    NetnsHost(const NetnsHost&) = delete;
    NetnsHost& operator=(const NetnsHost&) = delete;

    bool available() const { return available_; }
    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }

private:
    std::string name_, hostLink_, address_, error_;
    bool available_ = false;
};

}  // namespace tarnwick::testutils
