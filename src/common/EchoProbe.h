#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tarnwick {

// Size of the reply buffer every caller of PingAddress provides.
inline constexpr std::size_t kEchoReplyBufferSize = 284;

// The payload every caller sends.
inline constexpr const char* kEchoPayload = "ping status echo";

// Status written when no answer came within the timeout.
inline constexpr std::uint32_t kEchoStatusTimedOut = 11010;

// The first record of the reply buffer. All fields in host byte order except
// the address, which is in network order. The data field holds the offset of
// the echoed data from the start of the buffer.
struct EchoReplyRecord {
    std::uint32_t address;
    std::uint32_t status;
    std::uint32_t roundTripMs;
    std::uint16_t dataSize;
    std::uint16_t reserved;
    std::uint32_t data;
    std::uint8_t ttl;
    std::uint8_t tos;
    std::uint8_t flags;
    std::uint8_t optionsSize;
    std::uint32_t optionsData;
};
static_assert(sizeof(EchoReplyRecord) == 28);

class EchoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends one ICMP echo request with the payload's bytes to address and writes
// the answer into replyBuffer (kEchoReplyBufferSize bytes). Status 0 (bytes 4
// to 7) means answered; the status is never left 0 when nothing answered.
// Throws EchoError for an address that is not a dotted IPv4 address (the
// all-ones broadcast included) and when no ICMP socket can be opened.
void PingAddress(const char* address, const char* payload, void* replyBuffer, std::uint32_t timeoutMs);

// The status field of a reply buffer.
std::uint32_t EchoReplyStatus(const void* replyBuffer);

// What a probe's socket hands over: a raw socket gives each packet with its IP
// header, and the echo identifier is the probe's own; a datagram ICMP socket
// gives the ICMP message alone, and the kernel sets the identifier (and
// delivers only the replies that carry it).
enum class EchoSocketKind { Raw, Datagram };

// The request a probe sent, as far as its answer must repeat it.
struct EchoRequest {
    std::uint32_t target;  // IPv4 address, network order
    std::uint16_t identifier;
    std::uint16_t sequence;
};

// Where the echoed data of a matching reply lie in the received packet.
struct EchoReplyMatch {
    std::size_t dataOffset;
    std::size_t dataSize;
    std::uint8_t ttl;  // 0 on a datagram socket, which gives no IP header
    std::uint8_t tos;
};

// The ICMP echo request with the payload's bytes, checksum filled in.
std::vector<unsigned char> EchoRequestPacket(std::uint16_t identifier, std::uint16_t sequence,
                                             std::string_view payload);

// Whether a packet received from source (IPv4, network order) on a socket of
// the given kind is the answer to request: an echo reply from the target with
// the request's sequence, and on a raw socket its identifier. A raw socket
// also receives our own request on loopback and the answers to every other
// probe running at the time; none of these, and no truncated packet, match.
std::optional<EchoReplyMatch> MatchEchoReply(const unsigned char* packet, std::size_t length, std::uint32_t source,
                                             EchoSocketKind kind, const EchoRequest& request);

}  // namespace tarnwick
