/*
 * Sends one ICMP echo request and leaves the outcome in the caller's buffer as a record followed
 * by the returned payload. PingAddress builds the packet, sends it, and reads until MatchEchoReply
 * accepts a packet or the deadline passes. A bad address or the lack of a socket throws, while a
 * refused send or silence only leaves the timed-out status that was written beforehand. A raw
 * socket is tried before a datagram one, and the kind decides how replies are parsed and matched.
 * Concurrent probes share only an atomic counter.
 */
#include "EchoProbe.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace tarnwick {

namespace {

// Ones' complement sum of 16-bit words, high byte first. The bytes 08 00 00 00 00 01 00 02 add up
// to 0x0803, which gives 0xF7FC.
std::uint16_t checksum(const unsigned char* data, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2)
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    // One fold can carry again: 0x1FFFF becomes 0x10000 and only then 1, hence the loop.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Each probe gets its own identifier and sequence, so that probes running at
// the same time on their own raw sockets tell their replies apart.
std::atomic<std::uint32_t> probeCounter{0};

// Closes the descriptor on each way out of PingAddress, the exceptions included.
struct Socket {
    int fd = -1;
    bool raw = false;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

std::uint32_t EchoReplyStatus(const void* replyBuffer)
{
    std::uint32_t status;
    std::memcpy(&status, static_cast<const unsigned char*>(replyBuffer) + 4, sizeof status);
    return status;
}

std::vector<unsigned char> EchoRequestPacket(std::uint16_t identifier, std::uint16_t sequence, std::string_view payload)
{
    std::vector<unsigned char> packet(8 + payload.size());
    packet[0] = ICMP_ECHO;
    packet[1] = 0;
    packet[4] = static_cast<unsigned char>(identifier >> 8);
    packet[5] = static_cast<unsigned char>(identifier & 0xff);
    packet[6] = static_cast<unsigned char>(sequence >> 8);
    packet[7] = static_cast<unsigned char>(sequence & 0xff);
    std::memcpy(packet.data() + 8, payload.data(), payload.size());
    // Bytes 2 and 3, the checksum field, are still zero from the vector's construction, as the sum
    // requires; they are filled in only afterwards.
    const std::uint16_t sum = checksum(packet.data(), packet.size());
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum & 0xff);
    return packet;
}

// A raw socket also receives ICMP traffic meant for other programs, so type, code, sender,
// sequence and identifier must all fit. A datagram socket delivers no IP header, so tos and ttl
// stay 0 there.
std::optional<EchoReplyMatch> MatchEchoReply(const unsigned char* packet, std::size_t length, std::uint32_t source,
                                             EchoSocketKind kind, const EchoRequest& request)
{
    EchoReplyMatch match{};
    std::size_t offset = 0;
    if (kind == EchoSocketKind::Raw) {
        if (length < 20 || (packet[0] >> 4) != 4)
            return std::nullopt;
        // The low four bits give the header's length in 4-byte words: 0x45 means 5 * 4 = 20 bytes,
        // 0x46 means 24 with options.
        offset = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        if (offset < 20)
            return std::nullopt;
        match.tos = packet[1];
        match.ttl = packet[8];
    }
    if (length < offset + 8)
        return std::nullopt;
    const unsigned char* icmp = packet + offset;
    const auto identifier = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
    const auto sequence = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
    // A datagram socket's identifier is the kernel's, not the request's.
    if (icmp[0] != ICMP_ECHOREPLY || icmp[1] != 0 || source != request.target || sequence != request.sequence ||
        (kind == EchoSocketKind::Raw && identifier != request.identifier))
        return std::nullopt;
    match.dataOffset = offset + 8;
    match.dataSize = length - match.dataOffset;
    return match;
}

// The buffer must hold kEchoReplyBufferSize bytes, and its status is meaningful only when the call
// returns without throwing.
void PingAddress(const char* address, const char* payload, void* replyBuffer, std::uint32_t timeoutMs)
{
    // The C library's parser stops at a blank and ignores what follows it;
    // a text with blanks is no address.
    bool blank = false;
    for (const char* p = address; *p; ++p)
        blank = blank || static_cast<unsigned char>(*p) <= 32;
    in_addr_t target = blank ? INADDR_NONE : ::inet_addr(address);
    if (target == INADDR_NONE)
        throw EchoError("Function call inet_addr failed.  The IP address is probably invalid.");

    auto* buffer = static_cast<unsigned char*>(replyBuffer);
    EchoReplyRecord record{};
    std::memcpy(&record, buffer, sizeof record);
    record.status = kEchoStatusTimedOut;  // until an answer proves otherwise
    std::memcpy(buffer, &record, sizeof record);

    Socket sock;
    sock.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    sock.raw = sock.fd >= 0;
    if (sock.fd < 0)
        sock.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sock.fd < 0)
        throw EchoError("Function call IcmpCreateFile failed.");

    // The low half becomes the sequence and the high half shifts the identifier: counter 65537
    // gives sequence 1 and an identifier one higher than the first probes had.
    std::uint32_t counter = probeCounter.fetch_add(1);
    std::uint16_t id = static_cast<std::uint16_t>((::getpid() * 31 + (counter >> 16)) & 0xffff);
    std::uint16_t seq = static_cast<std::uint16_t>(counter & 0xffff);

    const std::vector<unsigned char> packet = EchoRequestPacket(id, seq, payload);
    const EchoRequest request{target, id, seq};
    const EchoSocketKind kind = sock.raw ? EchoSocketKind::Raw : EchoSocketKind::Datagram;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = target;
    auto sent = std::chrono::steady_clock::now();
    if (::sendto(sock.fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        return;  // refused on the way out: the status says "no answer"

    auto deadline = sent + std::chrono::milliseconds(timeoutMs);
    unsigned char in[1500];
    // The deadline is fixed, so packets that don't match use up the time left and never extend it.
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd pfd{sock.fd, POLLIN, 0};
        // Less than a millisecond left rounds down to 0, which would make poll return at once and
        // the loop spin; waiting at least 1 prevents that.
        int ready = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(1, left)));
        if (ready <= 0) {
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return;
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t got = ::recvfrom(sock.fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got <= 0)
            continue;
        const auto match = MatchEchoReply(in, static_cast<std::size_t>(got), from.sin_addr.s_addr, kind, request);
        if (!match)
            continue;

        // A payload longer than the space behind the record is cut, and dataSize then reports the
        // shortened length.
        const std::size_t room = kEchoReplyBufferSize - sizeof(EchoReplyRecord);
        const std::size_t dataSize = std::min(match->dataSize, room);
        std::memcpy(buffer + sizeof(EchoReplyRecord), in + match->dataOffset, dataSize);
        record = EchoReplyRecord{};
        record.address = from.sin_addr.s_addr;
        record.status = 0;
        record.roundTripMs = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count());
        record.dataSize = static_cast<std::uint16_t>(dataSize);
        // An offset from the start of the buffer, not a pointer.
        record.data = static_cast<std::uint32_t>(sizeof(EchoReplyRecord));
        record.ttl = match->ttl;
        record.tos = match->tos;
        std::memcpy(buffer, &record, sizeof record);
        return;
    }
}

}  // namespace tarnwick
