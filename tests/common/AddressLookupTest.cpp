/*
 * Checks the lookups of MAC addresses and host names against the running system. A host in a
 * network namespace and a temporary line in /etc/hosts supply known answers, which 81 threads then
 * ask for at once. The host has to answer an echo first, since that exchange puts its MAC address
 * in the neighbour table.
 */
#include "AddressLookup.h"
#include "EchoProbe.h"
#include "NetnsHost.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace tarnwick;

TEST(MacText, WritesTwoUpperCaseDigitsPerOctet)
{
    // 0x00, 0x0a and 0x01 show a missing leading zero, 0xab and 0xff the case of the letters.
    const unsigned char bytes[6] = {0x00, 0x0a, 0xab, 0x10, 0xff, 0x01};
    EXPECT_EQ(MacText(bytes), "00:0A:AB:10:FF:01");
}

namespace {

// Adds a line to /etc/hosts for the test and puts the file back afterwards.
class HostsEntry {
public:
    explicit HostsEntry(const std::string& line)
    {
        std::ifstream in("/etc/hosts");
        std::stringstream all;
        all << in.rdbuf();
        original_ = all.str();
        std::ofstream out("/etc/hosts", std::ios::app);
        // Without the extra line break, an entry added after an unterminated last line would
        // become part of that line.
        out << (original_.empty() || original_.back() == '\n' ? "" : "\n") << line << "\n";
        ok_ = static_cast<bool>(out);
    }
    // Runs also when a failed ASSERT returns from the test early.
    ~HostsEntry() { std::ofstream("/etc/hosts", std::ios::trunc) << original_; }
    bool ok() const { return ok_; }

private:
    std::string original_;
    bool ok_ = false;
};

}  // namespace

TEST(AddressLookup, NeighbourMacAndNameFromManyThreads)
{
    testutils::NetnsHost host(43, "02:0a:43:0b:0c:0a", /*answersEcho=*/true);
    ASSERT_TRUE(host.available()) << "no network namespace: " << host.error();
    HostsEntry entry(host.address() + " tarnwick-probe-host");
    ASSERT_TRUE(entry.ok());

    std::array<unsigned char, kEchoReplyBufferSize> buffer{};
    PingAddress(host.address().c_str(), kEchoPayload, buffer.data(), 3000);
    ASSERT_EQ(EchoReplyStatus(buffer.data()), 0u) << "the namespace host did not answer";

    // Sized before the threads start: each thread writes only its own elements, so no lock is
    // needed.
    std::vector<std::string> macs(81), names(81);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < macs.size(); ++i)
        threads.emplace_back([&, i] {
            macs[i] = MacOfAddress(host.address());
            names[i] = HostOfAddress(host.address());
        });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < macs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(macs[i], "02:0A:43:0B:0C:0A");
        EXPECT_EQ(names[i], "tarnwick-probe-host");
    }
}

TEST(AddressLookup, NoEntryAndNoNameGiveEmptyText)
{
    // Shows that names can be found at all, so the empty results below mean something.
    EXPECT_EQ(HostOfAddress("127.0.0.1"), "localhost");
    struct Case {
        const char* address;
    };
    for (const char* address : {"127.0.0.254", "not-an-address", "", "10.231.99.2"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(MacOfAddress(address), "");
    }
    for (const char* address : {"127.0.0.254", "not-an-address", ""}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(HostOfAddress(address), "");
    }
}
