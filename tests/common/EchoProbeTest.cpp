#include "EchoProbe.h"
#include "NetnsHost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace tarnwick;

namespace {

EchoReplyRecord recordOf(const std::array<unsigned char, kEchoReplyBufferSize>& buffer)
{
    EchoReplyRecord record;
    std::memcpy(&record, buffer.data(), sizeof record);
    return record;
}

}  // namespace

TEST(PingAddress, LoopbackAnswersWithTheEchoedPayload)
{
    std::array<unsigned char, kEchoReplyBufferSize> buffer{};
    PingAddress("127.0.0.1", kEchoPayload, buffer.data(), 3000);
    EchoReplyRecord record = recordOf(buffer);
    EXPECT_EQ(EchoReplyStatus(buffer.data()), 0u);
    EXPECT_EQ(record.address, ::inet_addr("127.0.0.1"));
    ASSERT_EQ(record.dataSize, 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data() + record.data), record.dataSize),
              "ping status echo");
}

TEST(PingAddress, RejectsWhatIsNotADottedAddress)
{
    for (const char* address : {"switch-01.example", "255.255.255.255", "1.2.3.256", "", "10.0.0.1 ; ls"}) {
        SCOPED_TRACE(address);
        std::array<unsigned char, kEchoReplyBufferSize> buffer{};
        try {
            PingAddress(address, kEchoPayload, buffer.data(), 100);
            FAIL() << "accepted";
        } catch (const EchoError& e) {
            EXPECT_STREQ(e.what(), "Function call inet_addr failed.  The IP address is probably invalid.");
        }
    }
}

TEST(PingAddress, SilentHostLeavesANonZeroStatusInAReusedBuffer)
{
    testutils::NetnsHost host(41, "02:0a:41:00:00:02", /*answersEcho=*/false);
    if (!host.available())
        GTEST_SKIP() << host.error();
    std::array<unsigned char, kEchoReplyBufferSize> buffer{};
    PingAddress("127.0.0.1", kEchoPayload, buffer.data(), 3000);
    ASSERT_EQ(EchoReplyStatus(buffer.data()), 0u);

    auto start = std::chrono::steady_clock::now();
    PingAddress(host.address().c_str(), kEchoPayload, buffer.data(), 700);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(EchoReplyStatus(buffer.data()), 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(650)) << "gave up before the timeout";
}

TEST(PingAddress, ManyProbesAtOnceEachSeeTheirOwnAnswer)
{
    // The subnet sweep runs up to 81 probes at the same time.
    testutils::NetnsHost silent(42, "02:0a:42:00:00:02", /*answersEcho=*/false);
    std::vector<std::array<unsigned char, kEchoReplyBufferSize>> buffers(81);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        // Every third probe goes to the silent host when there is one: its
        // status must not be set by another probe's answer.
        std::string address = (silent.available() && i % 3 == 0) ? silent.address() : "127.0.0." + std::to_string(1 + i % 5);
        threads.emplace_back([&buffers, i, address] { PingAddress(address.c_str(), kEchoPayload, buffers[i].data(), 1500); });
    }
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        SCOPED_TRACE(i);
        bool silentTarget = silent.available() && i % 3 == 0;
        EXPECT_EQ(EchoReplyStatus(buffers[i].data()) == 0, !silentTarget);
        if (!silentTarget) {
            EXPECT_EQ(recordOf(buffers[i]).address, ::inet_addr(("127.0.0." + std::to_string(1 + i % 5)).c_str()));
        }
    }
}
