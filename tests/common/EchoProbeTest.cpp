/*
 * Tests the echo probe at two levels. The PingAddress tests send real packets to loopback and to
 * silent hosts in network namespaces, and read the outcome from the reply buffer, which begins
 * with an EchoReplyRecord. The EchoReplyMatch tests need no network: they build packets by hand
 * and check which ones count as the answer to a request, and how a request is laid out.
 */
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

// Copied out because a byte array need not be aligned for the record.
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
    // Asserted before the payload is read, since dataSize sets how many bytes are taken. The field
    // data is an offset from the start of the buffer, not a pointer.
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
    ASSERT_TRUE(host.available()) << "no network namespace: " << host.error();
    std::array<unsigned char, kEchoReplyBufferSize> buffer{};
    // Leaves status 0 in the buffer. If the second probe did not overwrite it on a timeout, the
    // silent host would seem to have answered.
    PingAddress("127.0.0.1", kEchoPayload, buffer.data(), 3000);
    ASSERT_EQ(EchoReplyStatus(buffer.data()), 0u);

    auto start = std::chrono::steady_clock::now();
    PingAddress(host.address().c_str(), kEchoPayload, buffer.data(), 700);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(EchoReplyStatus(buffer.data()), 0u);
    // The 50 ms below the timeout of 700 allow for timer and clock granularity.
    EXPECT_GE(waited, std::chrono::milliseconds(650)) << "gave up before the timeout";
}

TEST(PingAddress, ManyProbesAtOnceEachSeeTheirOwnAnswer)
{
    // The subnet sweep runs up to 81 probes at the same time. Each probe here
    // sends its own payload, so an answer taken by the wrong probe shows in
    // the echoed bytes; every third probe goes to a silent host, whose status
    // must not be set by another probe's answer.
    testutils::NetnsHost silent(42, "02:0a:42:00:00:02", /*answersEcho=*/false);
    ASSERT_TRUE(silent.available()) << "no network namespace: " << silent.error();
    const std::size_t probes = 81;
    std::vector<std::array<unsigned char, kEchoReplyBufferSize>> buffers(probes);
    std::vector<std::string> addresses, payloads;
    for (std::size_t i = 0; i < probes; ++i) {
        addresses.push_back(i % 3 == 0 ? silent.address() : "127.0.0." + std::to_string(1 + i % 5));
        payloads.push_back("probe " + std::to_string(i) + std::string(i % 7, '*') + " echo");
    }
    std::vector<std::thread> threads;
    // The threads hold pointers into the three vectors, none of which may grow until all threads
    // are joined.
    for (std::size_t i = 0; i < probes; ++i)
        threads.emplace_back([&, i] { PingAddress(addresses[i].c_str(), payloads[i].c_str(), buffers[i].data(), 1500); });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < probes; ++i) {
        SCOPED_TRACE(addresses[i] + " " + payloads[i]);
        const EchoReplyRecord record = recordOf(buffers[i]);
        if (i % 3 == 0) {
            EXPECT_NE(record.status, 0u);
            continue;
        }
        EXPECT_EQ(record.status, 0u);
        EXPECT_EQ(record.address, ::inet_addr(addresses[i].c_str()));
        // The echoed payload follows the record directly.
        ASSERT_EQ(record.data, sizeof(EchoReplyRecord));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffers[i].data() + record.data), record.dataSize),
                  payloads[i]);
    }
}

namespace {

// A packet as a raw socket receives it: an IPv4 header (with optionWords
// words of options) before the ICMP message.
std::vector<unsigned char> withIpHeader(const std::vector<unsigned char>& icmp, std::uint8_t ttl, int optionWords = 0)
{
    // Bytes not set below stay zero, the source address among them; the matcher gets the source as
    // a separate argument.
    std::vector<unsigned char> packet(static_cast<std::size_t>(20 + 4 * optionWords), 0);
    // Version 4 in the high half, the header length in 32-bit words in the low half. Two option
    // words give 0x47, a header of 28 bytes.
    packet[0] = static_cast<unsigned char>(0x40 | (5 + optionWords));
    packet[1] = 0x10;  // type of service
    packet[8] = ttl;
    packet[9] = 1;  // ICMP
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    return packet;
}

// An ICMP message of the given type shaped like an echo.
std::vector<unsigned char> icmpMessage(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
                                       const std::string& data)
{
    std::vector<unsigned char> message = EchoRequestPacket(identifier, sequence, data);
    // The checksum was computed for an echo request and is not renewed, so for another type it no
    // longer fits. The cases that expect a match therefore rely on matching without a checksum
    // test.
    message[0] = type;
    return message;
}

}  // namespace

TEST(EchoReplyMatch, OnlyTheAnswerToOurRequestCounts)
{
    const std::uint32_t target = ::inet_addr("10.231.9.2");
    const std::uint32_t other = ::inet_addr("10.231.9.3");
    const EchoRequest request{target, 0x1234, 7};
    const std::string data = "ping status echo";
    const auto answer = icmpMessage(0, 0x1234, 7, data);
    // Takes the packet by value, so that answer stays whole for the other cases.
    auto cut = [](std::vector<unsigned char> packet, std::size_t length) {
        packet.resize(length);
        return packet;
    };
    // Six bytes end after the identifier, just before the sequence number.
    const auto truncated = cut(answer, 6);
    struct Case {
        const char* title;
        EchoSocketKind kind;
        std::vector<unsigned char> packet;
        std::uint32_t source;
        bool matches;
        // Counted from the start of the packet: 20 bytes of IP header and 8 of ICMP header give
        // 28, two option words make it 36, and a datagram socket, which delivers no IP header,
        // leaves 8.
        std::size_t dataOffset;
    };
    // The refused packets each depart from a good answer in one respect, so a failure points to
    // the check concerned. The identifier counts for raw sockets only: on a datagram socket the
    // kernel puts in its own, so 0x0999 must match there. A cut to 19 bytes is one short of the
    // smallest IP header.
    const Case cases[] = {
        {"raw: the answer", EchoSocketKind::Raw, withIpHeader(answer, 64), target, true, 28},
        {"raw: the answer after IP options", EchoSocketKind::Raw, withIpHeader(answer, 64, 2), target, true, 36},
        {"raw: our own request, seen on loopback", EchoSocketKind::Raw,
         withIpHeader(EchoRequestPacket(0x1234, 7, data), 64), target, false, 0},
        {"raw: another identifier", EchoSocketKind::Raw, withIpHeader(icmpMessage(0, 0x1235, 7, data), 64), target,
         false, 0},
        {"raw: another sequence", EchoSocketKind::Raw, withIpHeader(icmpMessage(0, 0x1234, 8, data), 64), target,
         false, 0},
        {"raw: another source", EchoSocketKind::Raw, withIpHeader(answer, 64), other, false, 0},
        {"raw: destination unreachable", EchoSocketKind::Raw, withIpHeader(icmpMessage(3, 0x1234, 7, data), 64),
         target, false, 0},
        {"raw: cut inside the ICMP header", EchoSocketKind::Raw, withIpHeader(truncated, 64), target, false, 0},
        {"raw: cut inside the IP header", EchoSocketKind::Raw, cut(withIpHeader(answer, 64), 19), target, false, 0},
        {"datagram: the answer with the kernel's identifier", EchoSocketKind::Datagram, icmpMessage(0, 0x0999, 7, data),
         target, true, 8},
        {"datagram: another sequence", EchoSocketKind::Datagram, icmpMessage(0, 0x1234, 8, data), target, false, 0},
        {"datagram: another source", EchoSocketKind::Datagram, answer, other, false, 0},
        {"datagram: our own request", EchoSocketKind::Datagram, EchoRequestPacket(0x1234, 7, data), target, false, 0},
        {"datagram: cut inside the ICMP header", EchoSocketKind::Datagram, truncated, target, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto match = MatchEchoReply(c.packet.data(), c.packet.size(), c.source, c.kind, request);
        EXPECT_EQ(match.has_value(), c.matches);
        // A wrong match or a missing one has been reported above; going on only with a wanted
        // match keeps the optional from being read while empty.
        if (!match || !c.matches)
            continue;
        EXPECT_EQ(match->dataOffset, c.dataOffset);
        ASSERT_EQ(match->dataSize, data.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.packet.data() + match->dataOffset), match->dataSize), data);
        // The time to live stands in the IP header, which a datagram packet lacks, hence 0.
        EXPECT_EQ(match->ttl, c.kind == EchoSocketKind::Raw ? 64 : 0);
    }
}

TEST(EchoReplyMatch, RequestCarriesIdentifierSequenceAndPayloadUnderItsChecksum)
{
    // Both numbers have two different bytes, so a swapped byte order would show.
    const auto packet = EchoRequestPacket(0xBEEF, 0x0102, "ping status echo");
    // 8 bytes of header and 16 of payload. The even length also keeps i + 1 inside the packet in
    // the sum below.
    ASSERT_EQ(packet.size(), 24u);
    EXPECT_EQ(packet[0], 8);  // echo request
    EXPECT_EQ(packet[1], 0);
    EXPECT_EQ(packet[4] << 8 | packet[5], 0xBEEF);
    EXPECT_EQ(packet[6] << 8 | packet[7], 0x0102);
    EXPECT_EQ(std::string(packet.begin() + 8, packet.end()), "ping status echo");
    // The ones' complement sum over a packet with its checksum is all ones.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < packet.size(); i += 2)
        sum += static_cast<std::uint32_t>(packet[i] << 8 | packet[i + 1]);
    // Adds the carries back into the low 16 bits until none are left: 0x2FFFD becomes 0xFFFD + 2 =
    // 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    EXPECT_EQ(sum, 0xffffu);
}
