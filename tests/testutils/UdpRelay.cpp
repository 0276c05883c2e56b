/*
 * Relays UDP datagrams between clients and one agent, on a thread that the constructor starts and
 * the destructor ends through a pipe. Each client address and port gets its own connected socket
 * towards the agent, so the socket an answer arrives on tells whose it is. Callers set the drop
 * rules, the bulk error and the hook under a mutex that the relay thread takes for each request
 * and answer; the counters are atomics. The free functions at the end read just enough BER to tell
 * message versions, build an error response and make search patterns.
 */
#include "UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tarnwick::testutils {

namespace {

sockaddr_in addressOf(const std::string& text, unsigned short port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (::inet_pton(AF_INET, text.c_str(), &at.sin_addr) != 1)
        throw std::runtime_error("udp relay: not an IPv4 address: " + text);
    return at;
}

}  // namespace

// One client (address and port) with its own socket towards the agent.
struct UdpRelay::Client {
    sockaddr_in from;
    int upstream;
};

UdpRelay::UdpRelay(std::string listenAddress, std::string agentAddress)
    : listenAddress_(std::move(listenAddress)), agentAddress_(std::move(agentAddress))
{
    sockaddr_in at = addressOf(listenAddress_, 161);
    // Parsed here only for the check: a bad agent address throws to the caller, while the same
    // exception inside run() would leave the thread and end the process.
    addressOf(agentAddress_, 161);
    listenFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
        // Taken before close(), which may change errno.
        std::string why = std::strerror(errno);
        if (listenFd_ >= 0)
            ::close(listenFd_);
        throw std::runtime_error("udp relay: cannot listen on " + listenAddress_ + ":161: " + why);
    }
    // Started last, since run() uses the socket and the pipe from its first poll.
    thread_ = std::thread([this] { run(); });
}

UdpRelay::~UdpRelay()
{
    char stop = 'x';
    (void)!::write(wakeFd_[1], &stop, 1);
    // The byte in the pipe wakes poll and ends run(). The descriptors are closed only after the
    // join, because the thread polls them until then.
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
}

void UdpRelay::dropAnswers(const std::string& pattern, int count, bool version1Only)
{
    std::lock_guard lock(mutex_);
    dropRules_.push_back({pattern, count, version1Only});
}

void UdpRelay::dropAllAnswers(bool drop)
{
    std::lock_guard lock(mutex_);
    dropAll_ = drop;
}

void UdpRelay::dropAnswerNumbers(std::vector<int> numbers)
{
    std::lock_guard lock(mutex_);
    dropNumbers_ = std::move(numbers);
    // With 7 answers seen so far, the next one gets number 8 - 7 = 1 in shouldDrop.
    numberedFrom_ = answers_.load();
}

void UdpRelay::answerBulkWithError(int errorStatus)
{
    std::lock_guard lock(mutex_);
    bulkError_ = errorStatus;
}

void UdpRelay::onRequest(std::function<void(const std::string&)> hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

bool UdpRelay::shouldDrop(const std::string& answer)
{
    std::lock_guard lock(mutex_);
    const int number = ++answers_ - numberedFrom_;
    // These drops come before the rules and use up no rule's count.
    if (dropAll_ || std::find(dropNumbers_.begin(), dropNumbers_.end(), number) != dropNumbers_.end())
        return true;
    // The first matching rule with a count left pays for the drop, so one answer spends at most
    // one count even when several rules match. Spent rules stay in the list at 0 and are passed
    // over.
    for (DropRule& rule : dropRules_) {
        if (rule.count > 0 && answer.find(rule.pattern) != std::string::npos &&
            (!rule.version1Only || isSnmpVersion1(answer))) {
            --rule.count;
            return true;
        }
    }
    return false;
}

void UdpRelay::run()
{
    const sockaddr_in agent = addressOf(agentAddress_, 161);
    std::vector<Client> clients;
    char buffer[65536];
    while (true) {
        // Rebuilt each round because clients may have been added. Entries 0 and 1 are the pipe and
        // the listening socket, so clients[i] is at fds[i + 2].
        std::vector<pollfd> fds{{wakeFd_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const Client& c : clients)
            fds.push_back({c.upstream, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                ::recvfrom(listenFd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0) {
                const std::string packet(buffer, static_cast<std::size_t>(n));
                // Copied out so that the hook runs without the lock: it may call dropAnswers or
                // another setter of this relay, which would deadlock if mutex_ were still held.
                std::function<void(const std::string&)> hook;
                int bulkError = 0;
                {
                    std::lock_guard lock(mutex_);
                    hook = hook_;
                    bulkError = bulkError_;
                }
                if (hook)
                    hook(packet);
                // Built even when no error is set, with 5 as a filler, because a non-empty result
                // is also how a GetBulk request is recognised and counted.
                const std::string errorAnswer = bulkErrorAnswer(packet, bulkError == 0 ? 5 : bulkError);
                if (!errorAnswer.empty())
                    ++bulkRequests_;
                if (!errorAnswer.empty() && bulkError != 0) {
                    (void)!::sendto(listenFd_, errorAnswer.data(), errorAnswer.size(), 0,
                                    reinterpret_cast<const sockaddr*>(&from), sizeof from);
                    // Skips the answers of this round too; poll reports them again in the next
                    // one, as they are still unread.
                    continue;
                }
                Client* client = nullptr;
                for (Client& c : clients)
                    if (c.from.sin_port == from.sin_port && c.from.sin_addr.s_addr == from.sin_addr.s_addr)
                        client = &c;
                if (client == nullptr) {
                    const int upstream = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                    if (upstream >= 0 &&
                        ::connect(upstream, reinterpret_cast<const sockaddr*>(&agent), sizeof agent) == 0) {
                        clients.push_back({from, upstream});
                        client = &clients.back();
                    } else if (upstream >= 0) {
                        ::close(upstream);
                    }
                }
                if (client != nullptr) {
                    ++requests_;
                    (void)!::send(client->upstream, packet.data(), packet.size(), 0);
                }
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            // A client added above went to the end of the list and has no entry in fds yet, so the
            // earlier indexes still match.
            const Client& c = clients[i - 2];
            const ssize_t n = ::recv(c.upstream, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            const std::string answer(buffer, static_cast<std::size_t>(n));
            if (shouldDrop(answer)) {
                ++dropped_;
                continue;
            }
            (void)!::sendto(listenFd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&c.from),
                            sizeof c.from);
        }
    }
    for (const Client& c : clients)
        ::close(c.upstream);
}

namespace {

// The end of the BER header (tag and length) at `at`, and the content's
// length; false when it does not fit the packet.
bool header(const std::string& packet, std::size_t& at, std::size_t& length)
{
    if (at + 2 > packet.size())
        return false;
    const auto first = static_cast<unsigned char>(packet[at + 1]);
    at += 2;
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t bytes = first & 0x7f;
        // Refuses the indefinite form (0x80) and lengths of more than three bytes, which keeps
        // length below 2^24 and the sum at the end from wrapping.
        if (bytes == 0 || bytes > 3 || at + bytes > packet.size())
            return false;
        // The bytes 0x82 0x01 0x2C give two length bytes and (1 << 8) | 0x2C = 300.
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = (length << 8) | static_cast<unsigned char>(packet[at + i]);
        at += bytes;
    }
    return at + length <= packet.size();
}

}  // namespace

std::string bulkErrorAnswer(const std::string& packet, int errorStatus)
{
    // SEQUENCE { INTEGER 1 (2c), community, GetBulkRequest-PDU { request-id,
    // non-repeaters, max-repetitions, varbinds } }: the response has the same
    // shape with error-status and error-index in place of the two counts.
    std::size_t at = 0, length = 0;
    // header() returns true only with `at` inside the packet or at its end, so compare() cannot
    // throw for a position out of range.
    if (packet.empty() || static_cast<unsigned char>(packet[0]) != 0x30 || !header(packet, at, length) ||
        packet.compare(at, 3, std::string("\x02\x01\x01", 3)) != 0)
        return {};
    at += 3;
    if (at >= packet.size() || packet[at] != 0x04 || !header(packet, at, length))
        return {};
    at += length;
    if (at >= packet.size() || static_cast<unsigned char>(packet[at]) != 0xA5)
        return {};
    const std::size_t pdu = at;
    if (!header(packet, at, length) || at >= packet.size() || packet[at] != 0x02 || !header(packet, at, length))
        return {};
    at += length;  // past request-id
    // Each count takes three bytes, tag, length and value, which puts the values at at + 2 and at
    // + 5.
    if (at + 6 > packet.size())
        return {};
    // non-repeaters and max-repetitions as one-byte INTEGERs (what clients send
    // for counts below 128).
    if (packet.compare(at, 2, std::string("\x02\x01", 2)) != 0 || packet.compare(at + 3, 2, std::string("\x02\x01", 2)) != 0)
        return {};
    // Each change swaps one byte for one byte, so all the enclosing lengths stay right.
    // errorStatus has to fit in one byte for the same reason.
    std::string answer = packet;
    answer[pdu] = static_cast<char>(0xA2);
    answer[at + 2] = static_cast<char>(errorStatus);
    answer[at + 5] = 1;
    return answer;
}

bool isSnmpVersion1(const std::string& packet)
{
    // SEQUENCE, its length (short or long form), then INTEGER 0.
    if (packet.size() < 2 || static_cast<unsigned char>(packet[0]) != 0x30)
        return false;
    const auto first = static_cast<unsigned char>(packet[1]);
    // A first length byte of 0x2F puts the version at 2; 0x82 has two more length bytes and puts
    // it at 4.
    const std::size_t at = 2 + (first < 0x80 ? 0 : (first & 0x7f));
    return packet.size() >= at + 3 && packet.compare(at, 3, std::string("\x02\x01\x00", 3)) == 0;
}

std::string berOidBytes(const std::string& dotted)
{
    std::vector<unsigned long> parts;
    std::stringstream in(dotted);
    std::string part;
    // Empty parts are skipped, so a leading dot makes no difference: \".1.3.6\" gives the same
    // bytes as \"1.3.6\".
    while (std::getline(in, part, '.'))
        if (!part.empty())
            parts.push_back(std::stoul(part));
    if (parts.size() < 2)
        throw std::invalid_argument("berOidBytes: " + dotted);
    // The first two parts share a byte: 1.3 becomes 1 * 40 + 3 = 43.
    std::string out(1, static_cast<char>(parts[0] * 40 + parts[1]));
    for (std::size_t i = 2; i < parts.size(); ++i) {
        // Seven bits a byte, highest first, with the top bit set on every byte but the last. For
        // 300 the last byte is 0x2C, then v is 2 and 0x82 goes in front: 82 2C.
        unsigned long v = parts[i];
        std::string bytes(1, static_cast<char>(v & 0x7f));
        while (v >>= 7)
            bytes.insert(bytes.begin(), static_cast<char>(0x80 | (v & 0x7f)));
        out += bytes;
    }
    return out;
}

}  // namespace tarnwick::testutils
