/*
 * Runs simulated switches for tests: a Python farm process serves their fronts and backends, and
 * one snmpd per switch works behind its front. Starting has a fixed order: write state.json, let
 * the script write snmpd.conf, start the farm until it says ready, start snmpd, then probe until
 * an answer comes. Test and backend share state.json under a lock file; SETs are read back from
 * sets.log and request counts from the farm's Unix socket. The small JSON reader and writer here
 * carry that data. Stopping ends the agents, then the farm, then removes the folder.
 */
#include "SimSwitch.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <variant>

extern char** environ;

namespace tarnwick::testutils {

namespace {

// spawn() uses posix_spawn, which does not search PATH, so these programs are given by full path
// and have to be installed there.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kTimeout = "/usr/bin/timeout";
constexpr const char* kSnmpd = "/usr/sbin/snmpd";
// A switch left behind by a test that was killed ends by itself after this.
constexpr const char* kLifetime = "3600";
// The farm and the agent get this bound one after the other, so a single switch may take about 30
// s before its start is given up.
constexpr auto kStartBound = std::chrono::seconds(15);
// Spent once after SIGTERM and, if that did not help, once more after SIGKILL, so one stuck
// process costs about 10 s at most.
constexpr auto kStopBound = std::chrono::seconds(5);

// ------------------------------------------------------------------ JSON

struct Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::map<std::string, Json>;
// One parsed JSON value. A default one is null, since nullptr_t is the first alternative. Members
// sit in a std::map, so their order in the text is lost and a name given twice keeps its last
// value. The accessors throw when the value is of another kind, which turns a malformed state into
// a message instead of a wrong number.
struct Json {
    std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> value;
    std::string number;  // the literal text of a number, so 64-bit counters stay exact

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
    const JsonObject& object() const
    {
        if (auto* o = std::get_if<JsonObject>(&value))
            return *o;
        throw std::runtime_error("simulated switch state: object expected");
    }
    const JsonArray& array() const
    {
        if (auto* a = std::get_if<JsonArray>(&value))
            return *a;
        throw std::runtime_error("simulated switch state: array expected");
    }
    const std::string& text() const
    {
        if (auto* s = std::get_if<std::string>(&value))
            return *s;
        throw std::runtime_error("simulated switch state: text expected");
    }
    // Parses the kept literal and not the double, which is exact only up to 2^53: 9007199254740993
    // would come back from it as 9007199254740992. The literal has to be a plain whole number,
    // because stoll stops at a dot or an exponent.
    std::int64_t integer() const
    {
        if (!std::holds_alternative<double>(value))
            throw std::runtime_error("simulated switch state: number expected");
        return std::stoll(number);
    }
    std::uint64_t unsignedInteger() const
    {
        if (!std::holds_alternative<double>(value))
            throw std::runtime_error("simulated switch state: number expected");
        // A literal with a dot or an exponent goes through the double, so 1.5e3 gives 1500, where
        // stoull would stop at the dot and give 1. Plain digits keep the full 64 bits, up to
        // 18446744073709551615.
        if (number.find_first_of(".eE") != std::string::npos)
            return static_cast<std::uint64_t>(std::get<double>(value));
        return std::stoull(number);
    }
    // Gives a null pointer for an absent name, so optional members can be tested inside an if; on
    // a value that is no object it throws. The pointer is good only as long as this value lives
    // unchanged.
    const Json* member(const std::string& name) const
    {
        const auto& o = object();
        auto it = o.find(name);
        return it == o.end() ? nullptr : &it->second;
    }
};

// A recursive descent parser: value() calls itself for nested values, and all functions move the
// one position pos_ forward. The text is held by reference, so it has to outlive the reader.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    Json document()
    {
        Json j = value();
        skipBlanks();
        // Just blanks may follow the value. Two documents in one text, or leftovers behind the
        // first, are an error and not silently dropped.
        if (pos_ != text_.size())
            fail("trailing text");
        return j;
    }

private:
    [[noreturn]] void fail(const char* what) const
    {
        throw std::runtime_error(std::string("simulated switch state: ") + what + " at offset " +
                                 std::to_string(pos_));
    }
    void skipBlanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' ||
                                       text_[pos_] == '\t'))
            ++pos_;
    }
    // Skips blanks before it looks, so callers need not. On a mismatch the blanks stay skipped but
    // the character is left for the next attempt.
    bool take(char c)
    {
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void expect(char c)
    {
        if (!take(c))
            fail("unexpected character");
    }
    bool takeWord(const char* word)
    {
        std::size_t n = std::strlen(word);
        // compare cuts its range at the end of the text, so a remainder shorter than the word
        // simply does not match. What follows the word is not looked at here; the caller's next
        // expect or end check rejects it.
        if (text_.compare(pos_, n, word) == 0) {
            pos_ += n;
            return true;
        }
        return false;
    }

    Json value()
    {
        skipBlanks();
        if (pos_ >= text_.size())
            fail("unexpected end");
        char c = text_[pos_];
        Json j;
        if (c == '{') {
            ++pos_;
            JsonObject o;
            // The empty object is settled here, because the loop wants a name first. For the same
            // reason a comma right before the closing brace fails.
            if (!take('}')) {
                do {
                    // string() expects the quote exactly at pos_ and skips no blanks itself.
                    skipBlanks();
                    std::string key = string();
                    expect(':');
                    o[key] = value();
                } while (take(','));
                expect('}');
            }
            j.value = std::move(o);
        } else if (c == '[') {
            ++pos_;
            JsonArray a;
            if (!take(']')) {
                do
                    a.push_back(value());
                while (take(','));
                expect(']');
            }
            j.value = std::move(a);
        } else if (c == '"') {
            j.value = string();
        } else if (takeWord("true")) {
            j.value = true;
        } else if (takeWord("false")) {
            j.value = false;
        } else if (takeWord("null")) {
            j.value = nullptr;
        } else {
            // What is left must be a number: a run of number characters is taken without a check
            // of its grammar. Its text is kept beside the double, since integer() and
            // unsignedInteger() read the digits from there.
            std::size_t start = pos_;
            while (pos_ < text_.size() && std::strchr("+-0123456789.eE", text_[pos_]))
                ++pos_;
            if (start == pos_)
                fail("unexpected character");
            j.number = text_.substr(start, pos_ - start);
            j.value = std::strtod(j.number.c_str(), nullptr);
        }
        return j;
    }

    unsigned hex4()
    {
        if (pos_ + 4 > text_.size())
            fail("short escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                fail("bad escape");
        }
        return v;
    }

    // Writes the code point in as many UTF-8 bytes as its size needs. U+00E9 is below 0x800 and
    // becomes C3 A9; U+6838 needs three bytes and becomes E6 A0 B8.
    static void appendUtf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Starts at the opening quote and ends behind the closing one. Bytes other than a quote or
    // backslash are copied unchanged, so UTF-8 in the text passes through without being decoded.
    std::string string()
    {
        if (pos_ >= text_.size() || text_[pos_] != '"')
            fail("text expected");
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= text_.size())
                fail("unterminated text");
            char c = text_[pos_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                fail("unterminated text");
            char e = text_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xDC80 && cp <= 0xDCFF) {
                    // A byte that was no UTF-8, escaped by the backend's JSON
                    // writer (Python's surrogateescape).
                    out += char(cp - 0xDC00);
                    break;
                }
                if (cp >= 0xD800 && cp < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
                    pos_ += 2;
                    unsigned low = hex4();
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default: fail("bad escape");
            }
        }
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

// Bytes from 0x80 up go out as they are, so text outside ASCII should be valid UTF-8 before it
// comes here. The loop variable is unsigned because such bytes would be negative in a signed char,
// count as below 0x20 and be escaped.
std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// Decides whether a port description can travel as JSON text. It checks the bit patterns of lead
// and continuation bytes, not which character they make; an empty string is valid.
bool validUtf8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t follow;
        if (c < 0x80)
            follow = 0;
        else if ((c & 0xE0) == 0xC0)
            follow = 1;
        else if ((c & 0xF0) == 0xE0)
            follow = 2;
        else if ((c & 0xF8) == 0xF0)
            follow = 3;
        else
            return false;
        // A sequence cut off at the end is refused before the loop could read past it: for the
        // bytes E6 A0, follow is 2 and 0 + 2 >= 2.
        if (i + follow >= s.size() && follow > 0)
            return false;
        for (std::size_t k = 1; k <= follow; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += follow + 1;
    }
    return true;
}

// ---------------------------------------------------------------- files

std::string readFile(const std::string& path)
{
    // A file that is not there reads as an empty string. sets() relies on that before a first SET,
    // and so do the error messages that append logs which may not exist.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Holds the state file's lock for as long as it lives (shared with the backend).
class StateLock {
public:
    // The lock is on a file of its own, because writeAtomically replaces state.json by a rename
    // and a lock on the old file would then guard nothing. flock counts per open, so taking a
    // second StateLock on the same folder while one is held would block for good, even within one
    // thread.
    explicit StateLock(const std::string& folder)
    {
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, and with it
        // the lock.
        fd_ = ::open((folder + "/state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw std::runtime_error("cannot open the simulated switch's lock file");
        // A signal may interrupt the wait for the lock; the call is then made again.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~StateLock() { ::close(fd_); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int fd_;
};

// Writes to a neighbour file and renames it over the target, so a reader finds either the whole
// old content or the whole new one. The neighbour lies in the same folder because a rename does
// not cross file systems. The pid in its name separates processes but not threads writing the same
// path.
void writeAtomically(const std::string& path, const std::string& content)
{
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        out.flush();
        if (!out)
            throw std::runtime_error("cannot write " + tmp);
    }
    // The inner block has closed the stream by now, so the content is complete before it gets its
    // final name.
    std::filesystem::rename(tmp, path);
}

// ---------------------------------------------------------------- processes

struct Environment {
    std::vector<std::string> entries;
    // The pointers lead into entries, so they hold only while this object lives and entries stays
    // unchanged. The list ends with a null pointer, as exec wants it.
    std::vector<char*> pointers() const
    {
        std::vector<char*> p;
        for (auto& e : entries)
            p.push_back(const_cast<char*>(e.c_str()));
        p.push_back(nullptr);
        return p;
    }
};

// Like Environment::pointers, this borrows from the strings: args has to stay alive until the
// spawn call has returned.
std::vector<char*> argumentVector(const std::vector<std::string>& args)
{
    std::vector<char*> p;
    for (auto& a : args)
        p.push_back(const_cast<char*>(a.c_str()));
    p.push_back(nullptr);
    return p;
}

// Starts args[0] with its standard output and error on outputFile, in folder.
pid_t spawn(const std::vector<std::string>& args, const Environment& env, const std::string& folder,
            const std::string& outputFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Error output shares the descriptor of standard output, so both land in one file in the order
    // written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child carries out these actions in the order they were added. The folder changes last,
    // so a relative outputFile would still be taken from the test's own folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    auto argv = argumentVector(args);
    auto envp = env.pointers();
    pid_t pid = -1;
    // posix_spawn returns the error number itself, which is why strerror gets rc and not errno.
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

// Blocks without a time limit, so it suits children sure to end soon: the configuration writer,
// and a farm that has just been sent SIGKILL.
int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// True once the child has ended (and then it is reaped).
bool reapedWithin(pid_t pid, std::chrono::milliseconds bound)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as ended. This look
        // comes before the deadline check, so even a bound of zero checks once.
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---------------------------------------------------------------- probe

void appendLength(std::string& out, std::size_t n)
{
    // Lengths in BER: below 128 one byte does; otherwise 0x81 or 0x82 says how many length bytes
    // follow. 200 becomes 81 C8 and 300 becomes 82 01 2C. Two bytes reach up to 65535, which the
    // small packets built here stay far below.
    if (n < 0x80) {
        out += char(n);
    } else if (n < 0x100) {
        out += char(0x81);
        out += char(n);
    } else {
        out += char(0x82);
        out += char(n >> 8);
        out += char(n & 0xFF);
    }
}

// Makes one BER element of tag, length and content; the integer 3 becomes 02 01 03. Packets are
// nested calls of this from the inside out, because an outer length is known only when its content
// is finished.
std::string tlv(unsigned char tag, const std::string& content)
{
    std::string out(1, char(tag));
    appendLength(out, content.size());
    return out + content;
}

// A GetNextRequest for ifEntry (version 0: SNMPv1, 1: SNMPv2c): any answer
// shows that the agent and its backend serve.
std::string probePacket(const std::string& community, char version)
{
    // 1.3.6.1.2.1.2.2.1
    const std::string oid("\x2b\x06\x01\x02\x01\x02\x02\x01", 8);
    // Pairs the OID with NULL (05 00), since a request carries no value. The length 2 is passed
    // explicitly because the literal holds a zero byte, at which a plain C string would end.
    std::string varbind = tlv(0x30, tlv(0x06, oid) + std::string("\x05\x00", 2));
    // The fields are request ID, error status, error index and the list of bindings. The ID can be
    // fixed, because agentAnswers does not match an answer to its request.
    std::string pdu = tlv(0x02, std::string("\x1a\x2b\x3c\x4d", 4)) + tlv(0x02, std::string(1, '\0')) +
                      tlv(0x02, std::string(1, '\0')) + tlv(0x30, varbind);
    return tlv(0x30, tlv(0x02, std::string(1, version)) + tlv(0x04, community) + tlv(0xA1, pdu));
}

// An SNMPv3 discovery request (no user, no engine ID, reportable): an agent
// that speaks version 3 answers it with a report, whatever its users.
std::string discoveryPacket()
{
    // Good for 0 to 127: BER integers are signed, so a larger value needs a zero byte in front, as
    // the message size 00 FF E3 below has it.
    auto integer = [](unsigned char value) { return tlv(0x02, std::string(1, char(value))); };
    const std::string header = tlv(0x30, tlv(0x02, std::string("\x1a\x2b", 2)) + tlv(0x02, std::string("\x00\xff\xe3", 3)) +
                                             tlv(0x04, std::string(1, '\x04')) + integer(3));
    // SNMPv3 carries the security parameters as a sequence packed into an octet string, hence the
    // two tags around them. The engine ID is left empty because asking for it is the point of
    // discovery.
    const std::string security = tlv(0x04, tlv(0x30, tlv(0x04, "") + integer(0) + integer(0) + tlv(0x04, "") +
                                                         tlv(0x04, "") + tlv(0x04, "")));
    const std::string pdu =
        tlv(0xA0, tlv(0x02, std::string("\x3c\x4d", 2)) + integer(0) + integer(0) + tlv(0x30, ""));
    return tlv(0x30, integer(3) + header + security + tlv(0x30, tlv(0x04, "") + tlv(0x04, "") + pdu));
}

// Whether the agent at address answers: with the community in versions 1 and
// 2c, or (an empty community) an SNMPv3 discovery request.
bool agentAnswers(const std::string& address, const std::string& community, int waitMs)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(161);
    bool answered = false;
    // connect on a UDP socket sends nothing. It fixes the peer, so datagrams from elsewhere are
    // not received, and a port where nobody listens shows up as an error on the socket instead of
    // silence.
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        // Both versions: an agent may take either one only.
        bool sent = false;
        std::vector<std::string> packets;
        if (community.empty())
            packets.push_back(discoveryPacket());
        else
            packets = {probePacket(community, '\x01'), probePacket(community, '\x00')};
        // sent stands last in the condition so that send runs for each packet even after one has
        // gone out. One success is enough, as the second send may fail with the refusal the first
        // one met.
        for (const std::string& packet : packets)
            sent = ::send(fd, packet.data(), packet.size(), 0) == static_cast<ssize_t>(packet.size()) || sent;
        if (sent) {
            pollfd p{fd, POLLIN, 0};
            // A refusal wakes poll as well; recv then fails and that counts as no answer. The
            // content of a datagram is not looked at.
            if (::poll(&p, 1, waitMs) == 1) {
                char buf[2048];
                answered = ::recv(fd, buf, sizeof buf, 0) > 0;
            }
        }
    }
    ::close(fd);
    return answered;
}

// snmpd binds its UDP port with SO_REUSEADDR, so a second agent on a busy
// address would start and share it; a plain bind tells.
bool addressFree(const std::string& address)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(161);
    // Only EADDRINUSE means busy. An address that does not parse, or a bind refused for another
    // reason such as missing rights to a port below 1024, is not reported as in use. The socket is
    // closed right after, so the probe itself does not keep the port.
    bool free = ::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
                ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 || errno != EADDRINUSE;
    ::close(fd);
    return free;
}

std::string makeFolder()
{
    // mkdtemp writes the real name over the X characters and creates the folder with access for
    // this user alone.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-simswitch-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder for the simulated switch");
    return pattern;
}


// The two literals are joined at compile time, so the macro has to expand to a string literal.
constexpr const char* kRelay = TARNWICK_BINARY_FOLDER "/simswitch-relay";
constexpr int kAgentPort = 1161;  // the snmpd behind a switch's front

// persistent: snmpd also reads what it keeps in its persistent folder (its
// boot count); else only its snmpd.conf.
Environment agentEnvironment(const std::string& folder, bool persistent = false)
{
    // A child gets just these entries and nothing of the test's own environment, so SNMP settings
    // in a developer's shell do not change how an agent behaves.
    return Environment{{"PATH=/usr/bin:/bin", "SNMP_PERSISTENT_DIR=" + folder + "/persist",
                        "SNMPCONFPATH=" + folder + "/conf" + (persistent ? ":" + folder + "/persist" : ""), "MIBS=",
                        "LC_ALL=C.UTF-8"}};
}

// Names and passphrases pass through jsonString, so quotes and backslashes in them survive; write
// is a bare JSON true or false.
std::string usmUsersToJson(const std::vector<SimUsmUser>& users)
{
    std::ostringstream out;
    out << "[";
    for (std::size_t i = 0; i < users.size(); ++i) {
        const SimUsmUser& u = users[i];
        out << (i ? ",\n " : "\n ") << "{\"name\": " << jsonString(u.name) << ", \"level\": "
            << jsonString(std::string(snmp::levelName(u.level))) << ", \"auth\": "
            << jsonString(std::string(snmp::authName(u.auth))) << ", \"authPassphrase\": " << jsonString(u.authPassphrase)
            << ", \"priv\": " << jsonString(std::string(snmp::privName(u.priv)))
            << ", \"privPassphrase\": " << jsonString(u.privPassphrase) << ", \"write\": " << (u.write ? "true" : "false")
            << "}";
    }
    out << "\n]\n";
    return out.str();
}

// Writes each switch's snmpd.conf (switches: address, folder) for a farm
// whose socket is farmSocket.
void writeAgentConfigs(const std::vector<std::pair<std::string, std::string>>& switches, const std::string& workFolder,
                       const std::string& farmSocket, const std::string& readCommunity,
                       const std::string& writeCommunity, const SimAgent& agent)
{
    // The script is run to its end before the farm or an agent starts, because startAgent expects
    // snmpd.conf in the switch's folder.
    std::vector<std::string> args = {kPython,  TARNWICK_SIMSWITCH_SCRIPT, "config", "--read", readCommunity,
                                     "--write", writeCommunity, "--agent-port", std::to_string(kAgentPort),
                                     "--farm", farmSocket, "--relay", kRelay};
    if (agent.version1Only)
        args.push_back("--v1-only");
    if (agent.communitiesOff)
        args.push_back("--communities-off");
    if (!agent.usmUsers.empty()) {
        // Users travel in a file of the work folder, so it goes away with that folder when the
        // switch stops.
        writeAtomically(workFolder + "/usm.json", usmUsersToJson(agent.usmUsers));
        args.insert(args.end(), {"--usm", workFolder + "/usm.json"});
    }
    for (const auto& [address, folder] : switches) {
        args.push_back("--switch");
        args.push_back(address + "=" + folder);
    }
    pid_t writer = spawn(args, agentEnvironment(workFolder), workFolder, workFolder + "/config.out");
    int status = waitFor(writer);
    // A writer ended by a signal has no exit status, so WIFEXITED is asked first. What the script
    // printed becomes part of the message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot write the simulated switch's snmpd configuration: " +
                                 readFile(workFolder + "/config.out"));
}

// Starts the farm process that serves the switches' fronts and backends;
// returns once it listens.
pid_t startFarm(const std::vector<std::pair<std::string, std::string>>& switches, const std::string& workFolder)
{
    std::vector<std::string> args = {kPython, TARNWICK_SIMSWITCH_SCRIPT, "farm", "--socket", workFolder + "/farm.sock",
                                     "--owner-pid", std::to_string(::getpid())};
    for (const auto& [address, folder] : switches) {
        args.push_back("--switch");
        args.push_back(address + "=" + folder);
    }
    pid_t farm = spawn(args, agentEnvironment(workFolder), workFolder, workFolder + "/farm.out");
    auto deadline = std::chrono::steady_clock::now() + kStartBound;
    // The word ready in farm.out is the signal that the farm listens. A farm that has ended
    // without it is noticed in the loop and reported at once with its output, instead of after the
    // full bound.
    while (readFile(workFolder + "/farm.out").find("ready") == std::string::npos) {
        int status = 0;
        if (::waitpid(farm, &status, WNOHANG) == farm)
            throw std::runtime_error("the simulated switch farm did not start:\n" + readFile(workFolder + "/farm.out"));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(farm, SIGKILL);
            // The caller's farm_ is set only when this function returns, so its stop() could not
            // find this process; it has to be ended and reaped here.
            waitFor(farm);
            throw std::runtime_error("the simulated switch farm does not start:\n" +
                                     readFile(workFolder + "/farm.out"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return farm;
}

// Starts snmpd under coreutils timeout and returns the pid of timeout, not of snmpd, whose own pid
// goes into snmpd.pid. It does not wait for the agent to serve; awaitAgent does.
pid_t startAgent(const std::string& folder, const SimAgent& agent)
{
    const bool engineBootsAtLimit = agent.engineBootsAtLimit;
    std::optional<long> boots = agent.engineBoots;
    // snmpd adds one as it starts, so it then runs with 2147483647, the highest boot count SNMPv3
    // has. This takes precedence over engineBoots.
    if (engineBootsAtLimit)
        boots = 2147483646;
    // -f keeps snmpd in the foreground, so that timeout stays its parent and can pass signals on.
    // The minus in the -I list turns off snmpd's own modules of those names, which would otherwise
    // report the interfaces of the host.
    std::vector<std::string> args = {kTimeout, "-k", "5", kLifetime, kSnmpd, "-f", "-C", "-c", folder + "/snmpd.conf",
                                     "-m", "", "-I", "-ifTable,ifXTable,interface,smux", "-Lf", folder + "/snmpd.log",
                                     "-p", folder + "/snmpd.pid"};
    if (boots) {
        // snmpd counts one more boot as it starts and keeps its engine ID
        // with the count: read from the persistent folder (so no -C), which
        // holds nothing else.
        const std::string engineId = agent.engineId.empty() ? "0x80001f8880747769636b73696d00" : agent.engineId;
        writeAtomically(folder + "/persist/snmpd.conf",
                        "engineBoots " + std::to_string(*boots) + "\noldEngineID " + engineId + "\n");
        // The list above contains -C, so find cannot return end(), which erase would not accept.
        args.erase(std::find(args.begin(), args.end(), std::string("-C")));
    }
    return spawn(args, agentEnvironment(folder, boots.has_value()), folder, folder + "/snmpd.out");
}

// Waits until the agent behind address answers; throws with its log when it
// ended or does not answer in time (child: its coreutils timeout, set to -1
// once reaped).
void awaitAgent(const std::string& address, const std::string& community, pid_t& child, const std::string& folder,
                int answerDelayMs, std::chrono::steady_clock::time_point deadline)
{
    // The wait per probe includes the switch's own answer delay. With 100 ms alone, a switch that
    // answers after 500 ms would not be heard, because a probe's socket is closed when its wait is
    // over.
    while (!agentAnswers(address, community, 100 + answerDelayMs)) {
        int childStatus = 0;
        if (::waitpid(child, &childStatus, WNOHANG) == child) {
            // child refers to the owner's own field, so this keeps the later cleanup from
            // signalling a pid that has been reaped.
            child = -1;
            throw std::runtime_error("snmpd for the simulated switch " + address + " did not start:\n" +
                                     readFile(folder + "/snmpd.log") + readFile(folder + "/snmpd.out"));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("snmpd for the simulated switch " + address + " does not answer:\n" +
                                     readFile(folder + "/snmpd.log") + readFile(folder + "/snmpd.out"));
    }
}

// Gives 0 when there is no file or no number in it. Callers have to test for that before a kill,
// since kill with pid 0 signals the caller's whole process group.
pid_t pidFromFile(const std::string& path)
{
    std::ifstream in(path);
    long pid = 0;
    if (!(in >> pid))
        return 0;
    return static_cast<pid_t>(pid);
}

// Ends a started agent (through its coreutils timeout) and reaps it.
void stopAgent(pid_t& child, const std::string& folder)
{
    // Makes a second call harmless, together with the -1 set at the end; an explicit stop() is
    // followed by another from the destructor.
    if (child <= 0)
        return;
    // Read before the signal goes out, as the file may be gone once snmpd has ended.
    pid_t agent = pidFromFile(folder + "/snmpd.pid");
    // timeout passes the signal on to snmpd and ends once snmpd has ended.
    ::kill(child, SIGTERM);
    if (!reapedWithin(child, kStopBound)) {
        // timeout cannot pass SIGKILL on, so killing it alone would leave snmpd running. snmpd is
        // therefore killed by its own pid first.
        if (agent > 0)
            ::kill(agent, SIGKILL);
        ::kill(child, SIGKILL);
        reapedWithin(child, kStopBound);
    }
    child = -1;
}

// Same steps as stopAgent, but the farm is a direct child, so one pid is enough.
void stopFarm(pid_t& farm)
{
    if (farm <= 0)
        return;
    ::kill(farm, SIGTERM);
    if (!reapedWithin(farm, kStopBound)) {
        ::kill(farm, SIGKILL);
        reapedWithin(farm, kStopBound);
    }
    farm = -1;
}

// The requests each front of the farm has passed, as the farm answers them.
std::map<std::string, int> farmRequests(const std::string& socketPath);

void checkLoopback(const std::string& address)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 || (ntohl(parsed.s_addr) >> 24) != 127)
        throw std::invalid_argument("a simulated switch runs on a loopback address 127.x.y.z, not \"" + address +
                                    "\"");
    if (!addressFree(address))
        throw std::runtime_error("the simulated switch's address " + address +
                                 ":161 is already in use by another agent");
}

}  // namespace

// ------------------------------------------------------------------ state JSON

namespace {

// Expects six pairs of hex digits with a separator at 2, 5, 8, 11 and 14, the positions where i %
// 3 is 2. Colons and hyphens both pass, even mixed. The cast is needed because isxdigit is
// undefined for negative values.
bool validMac(const std::string& mac)
{
    if (mac.size() != 17)
        return false;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        bool separator = i % 3 == 2;
        if (separator ? mac[i] != ':' && mac[i] != '-' : !std::isxdigit(static_cast<unsigned char>(mac[i])))
            return false;
    }
    return true;
}

}  // namespace

// Checks the MACs before it writes a character, so a bad one throws. setState builds this text
// before it opens a file, which leaves the state in use untouched. Optional members are left out
// when they hold nothing, and simStateFromJson then keeps the default of the struct.
std::string simStateToJson(const SimState& state)
{
    for (const auto& e : state.fdb)
        if (!validMac(e.mac))
            throw std::invalid_argument("simulated switch: \"" + e.mac + "\" is no MAC address like 00:1A:2B:3C:4D:5E");
    for (const auto& e : state.vlanFdb)
        if (!validMac(e.mac))
            throw std::invalid_argument("simulated switch: \"" + e.mac + "\" is no MAC address like 00:1A:2B:3C:4D:5E");

    std::ostringstream out;
    out << "{\"interfaces\": [";
    for (std::size_t i = 0; i < state.interfaces.size(); ++i) {
        const auto& f = state.interfaces[i];
        out << (i ? ",\n  " : "\n  ") << "{\"index\": " << f.index << ", \"descr\": ";
        // A lone byte 0xE9 is no UTF-8, so a description of just that byte is written as [233] and
        // the reader turns it back into the byte.
        if (validUtf8(f.descr)) {
            out << jsonString(f.descr);
        } else {
            // Bytes that are no UTF-8 text travel as a list of byte values.
            out << '[';
            for (std::size_t k = 0; k < f.descr.size(); ++k)
                out << (k ? ", " : "") << int(static_cast<unsigned char>(f.descr[k]));
            out << ']';
        }
        if (f.speed)
            out << ", \"speed\": " << *f.speed;
        out << ", \"admin\": " << f.admin << ", \"oper\": " << f.oper << ", \"inOctets\": " << f.inOctets
            << ", \"outOctets\": " << f.outOctets;
        if (!f.counters)
            out << ", \"counters\": false";
        if (!f.hcCounters)
            out << ", \"hcCounters\": false";
        out << '}';
    }
    out << "],\n \"bridgePorts\": [";
    for (std::size_t i = 0; i < state.bridgePorts.size(); ++i)
        out << (i ? ", " : "") << '[' << state.bridgePorts[i].first << ", " << state.bridgePorts[i].second << ']';
    out << "],\n \"fdb\": [";
    for (std::size_t i = 0; i < state.fdb.size(); ++i) {
        out << (i ? ",\n  " : "\n  ") << "{\"mac\": " << jsonString(state.fdb[i].mac)
            << ", \"bridgePort\": " << state.fdb[i].bridgePort;
        if (!state.fdb[i].instance.empty())
            out << ", \"instance\": " << jsonString(state.fdb[i].instance);
        out << '}';
    }
    out << "],\n \"vlanFdb\": [";
    for (std::size_t i = 0; i < state.vlanFdb.size(); ++i) {
        const auto& e = state.vlanFdb[i];
        out << (i ? ",\n  " : "\n  ") << "{\"vlan\": " << e.vlan << ", \"mac\": " << jsonString(e.mac)
            << ", \"bridgePort\": " << e.bridgePort;
        if (e.status)
            out << ", \"status\": " << *e.status;
        if (!e.instance.empty())
            out << ", \"instance\": " << jsonString(e.instance);
        out << '}';
    }
    out << "],\n \"hcCounters\": " << (state.hcCounters ? "true" : "false");
    if (!state.bridgeAddress.empty())
        out << ",\n \"bridgeAddress\": " << jsonString(state.bridgeAddress);
    if (state.setDelay > 0)
        out << ",\n \"setDelay\": " << state.setDelay;
    if (!state.setAnswer.empty())
        out << ",\n \"setAnswer\": " << jsonString(state.setAnswer);
    if (state.answerDelayMs > 0)
        out << ",\n \"answerDelayMs\": " << state.answerDelayMs;
    out << "}\n";
    return out.str();
}

// Members the text lacks keep the defaults of the structs, and names it does not know are ignored.
// Counters are read from their literal digits, so values beyond 2^53 come back exact.
SimState simStateFromJson(const std::string& json)
{
    Json doc = JsonReader(json).document();
    SimState state;
    if (auto* list = doc.member("interfaces")) {
        for (const Json& j : list->array()) {
            SimInterface f{};
            f.index = static_cast<int>(j.member("index")->integer());
            if (auto* d = j.member("descr")) {
                // The kind of value tells which way the writer chose: a list holds byte values,
                // anything else has to be text.
                if (std::holds_alternative<JsonArray>(d->value)) {
                    for (const Json& b : d->array())
                        f.descr += char(b.integer());
                } else {
                    f.descr = d->text();
                }
            }
            // A null speed counts like a missing one and leaves the optional empty.
            if (auto* s = j.member("speed"); s && !s->isNull())
                f.speed = s->unsignedInteger();
            if (auto* a = j.member("admin"))
                f.admin = static_cast<int>(a->integer());
            if (auto* o = j.member("oper"))
                f.oper = static_cast<int>(o->integer());
            if (auto* n = j.member("inOctets"))
                f.inOctets = n->unsignedInteger();
            if (auto* n = j.member("outOctets"))
                f.outOctets = n->unsignedInteger();
            if (auto* c = j.member("counters"); c && std::holds_alternative<bool>(c->value))
                f.counters = std::get<bool>(c->value);
            if (auto* c = j.member("hcCounters"); c && std::holds_alternative<bool>(c->value))
                f.hcCounters = std::get<bool>(c->value);
            state.interfaces.push_back(std::move(f));
        }
    }
    // at() throws std::out_of_range for a pair with fewer than two numbers.
    if (auto* list = doc.member("bridgePorts"))
        for (const Json& pair : list->array())
            state.bridgePorts.emplace_back(static_cast<int>(pair.array().at(0).integer()),
                                           static_cast<int>(pair.array().at(1).integer()));
    if (auto* list = doc.member("fdb"))
        for (const Json& e : list->array()) {
            state.fdb.push_back({e.member("mac")->text(), static_cast<int>(e.member("bridgePort")->integer())});
            if (auto* instance = e.member("instance"))
                state.fdb.back().instance = instance->text();
        }
    if (auto* address = doc.member("bridgeAddress"))
        state.bridgeAddress = address->text();
    if (auto* delay = doc.member("setDelay"); delay && std::holds_alternative<double>(delay->value))
        state.setDelay = std::get<double>(delay->value);
    if (auto* answer = doc.member("setAnswer"))
        state.setAnswer = answer->text();
    if (auto* list = doc.member("vlanFdb"))
        for (const Json& e : list->array()) {
            SimVlanFdbEntry entry{static_cast<int>(e.member("vlan")->integer()), e.member("mac")->text(),
                                  static_cast<int>(e.member("bridgePort")->integer())};
            if (auto* status = e.member("status"); status && !status->isNull())
                entry.status = static_cast<int>(status->integer());
            if (auto* instance = e.member("instance"))
                entry.instance = instance->text();
            state.vlanFdb.push_back(std::move(entry));
        }
    if (auto* hc = doc.member("hcCounters"); hc && std::holds_alternative<bool>(hc->value))
        state.hcCounters = std::get<bool>(hc->value);
    if (auto* delay = doc.member("answerDelayMs"); delay && std::holds_alternative<double>(delay->value))
        state.answerDelayMs = static_cast<int>(delay->integer());
    return state;
}

// ------------------------------------------------------------------ SimSwitch

namespace {

std::map<std::string, int> farmRequests(const std::string& socketPath)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    // sun_path is a short fixed array that also has to hold the closing zero, hence >= and not >.
    // A long temporary path can go past the limit.
    if (fd < 0 || socketPath.size() >= sizeof at.sun_path)
        throw std::runtime_error("cannot reach the simulated switch farm");
    std::memcpy(at.sun_path, socketPath.c_str(), socketPath.size() + 1);
    std::string answer;
    // The answer carries no length, so it is read until the farm closes its end. A failed connect
    // or a short send leaves answer empty and is reported below.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::send(fd, "requests\n", 9, 0) == 9) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (answer.empty())
        throw std::runtime_error("the simulated switch farm does not tell its requests");
    std::map<std::string, int> counts;
    const Json counted = JsonReader(answer).document();
    for (const auto& [address, count] : counted.object())
        counts[address] = static_cast<int>(count.integer());
    return counts;
}

// Has to run before the other steps of a start: startAgent may write into persist, and the farm is
// handed a folder that should already hold its state. No lock is needed, as no other process knows
// the folder yet.
void prepareSwitchFolder(const std::string& folder, const SimState& state)
{
    std::filesystem::create_directories(folder + "/persist");
    std::filesystem::create_directories(folder + "/conf");
    writeAtomically(folder + "/state.json", simStateToJson(state));
}

}  // namespace

SimSwitch::SimSwitch(std::string address, const SimState& state, std::string readCommunity,
                     std::string writeCommunity, SimAgent agent)
    : address_(std::move(address)), readCommunity_(std::move(readCommunity)),
      writeCommunity_(std::move(writeCommunity)), folder_(makeFolder())
{
    // No destructor runs for an object whose constructor throws, so the catch block stops what has
    // been started and removes the folder before it passes the error on.
    try {
        checkLoopback(address_);
        prepareSwitchFolder(folder_, state);
        const std::vector<std::pair<std::string, std::string>> switches = {{address_, folder_}};
        writeAgentConfigs(switches, folder_, folder_ + "/farm.sock", readCommunity_, writeCommunity_, agent);
        farm_ = startFarm(switches, folder_);
        child_ = startAgent(folder_, agent);
        // Without communities no version 1 or 2c probe would be answered; the empty string makes
        // agentAnswers send the SNMPv3 discovery instead.
        awaitAgent(address_, agent.communitiesOff ? std::string() : readCommunity_, child_, folder_, state.answerDelayMs,
                   std::chrono::steady_clock::now() + kStartBound);
    } catch (...) {
        stop();
        throw;
    }
}

SimSwitch::~SimSwitch() { stop(); }

// May be called more than once: the pids are -1 afterwards, and removing a folder that is gone
// does nothing. The folder goes last because stopAgent reads snmpd.pid from it.
void SimSwitch::stop()
{
    stopAgent(child_, folder_);
    stopFarm(farm_);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// The pid of snmpd itself, whereas child_ is its timeout; 0 while there is no pid file.
pid_t SimSwitch::agentPid() const { return pidFromFile(folder_ + "/snmpd.pid"); }

int SimSwitch::requestsSeen() const
{
    auto counts = farmRequests(folder_ + "/farm.sock");
    auto it = counts.find(address_);
    // An address the farm does not list counts as no requests.
    return it == counts.end() ? 0 : it->second;
}

void SimSwitch::setState(const SimState& state)
{
    // The lock keeps this replacement apart from a backend that is changing the same file;
    // otherwise it could write back a state it had read before.
    StateLock lock(folder_);
    writeAtomically(folder_ + "/state.json", simStateToJson(state));
}

SimState SimSwitch::state() const
{
    StateLock lock(folder_);
    return simStateFromJson(readFile(folder_ + "/state.json"));
}

std::vector<SimSet> SimSwitch::sets() const
{
    std::vector<SimSet> result;
    StateLock lock(folder_);
    // The log holds one JSON object per line, so each line is parsed as a document of its own.
    // Without a log the list is empty.
    std::istringstream log(readFile(folder_ + "/sets.log"));
    std::string line;
    while (std::getline(log, line)) {
        if (line.empty())
            continue;
        Json j = JsonReader(line).document();
        result.push_back({j.member("oid")->text(), j.member("type")->text(), j.member("value")->text()});
    }
    return result;
}


// ------------------------------------------------------------------ SimSwitchFarm

namespace {

std::string addressAfter(const std::string& first, int n)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, first.c_str(), &parsed) != 1)
        throw std::invalid_argument("no IPv4 address: \"" + first + "\"");
    in_addr next{};
    next.s_addr = htonl(ntohl(parsed.s_addr) + static_cast<std::uint32_t>(n));
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &next, text, sizeof text);
    return text;
}

}  // namespace

SimSwitchFarm::SimSwitchFarm(const std::string& firstAddress, int count, const SimState& state,
                             std::string readCommunity, std::string writeCommunity)
    : folder_(makeFolder())
{
    try {
        std::vector<std::pair<std::string, std::string>> switches;
        for (int i = 0; i < count; ++i) {
            // addresses_, folders_ and, further down, agents_ run in parallel: the same index
            // means the same switch. The folder names count from 1, so index 0 lies in sw1.
            addresses_.push_back(addressAfter(firstAddress, i));
            checkLoopback(addresses_.back());
            folders_.push_back(folder_ + "/sw" + std::to_string(i + 1));
            prepareSwitchFolder(folders_.back(), state);
            switches.emplace_back(addresses_.back(), folders_.back());
        }
        writeAgentConfigs(switches, folder_, folder_ + "/farm.sock", readCommunity, writeCommunity, SimAgent{});
        farm_ = startFarm(switches, folder_);
        // Agents are started together and awaited afterwards, so they come up side by side and not
        // one after the other.
        for (const auto& folder : folders_)
            agents_.push_back(startAgent(folder, SimAgent{}));
        // One deadline is shared by the whole farm and grows with its size: 200 switches get 15 s
        // + 200 * 100 ms = 35 s.
        const auto deadline = std::chrono::steady_clock::now() + kStartBound + std::chrono::milliseconds(100) * count;
        for (std::size_t i = 0; i < agents_.size(); ++i)
            awaitAgent(addresses_[i], readCommunity, agents_[i], folders_[i], state.answerDelayMs, deadline);
    } catch (...) {
        stop();
        throw;
    }
}

SimSwitchFarm::~SimSwitchFarm() { stop(); }

void SimSwitchFarm::stop()
{
    // All at once, then each reaped: a farm of 200 stops in about the time of one.
    for (std::size_t i = 0; i < agents_.size(); ++i)
        if (agents_[i] > 0)
            ::kill(agents_[i], SIGTERM);
    // Goes by agents_, which is shorter than folders_ when a start failed halfway. The second
    // SIGTERM from stopAgent cannot hit a stranger, because an ended child keeps its pid until it
    // is reaped.
    for (std::size_t i = 0; i < agents_.size(); ++i)
        stopAgent(agents_[i], folders_[i]);
    agents_.clear();
    stopFarm(farm_);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

void SimSwitchFarm::setState(int i, const SimState& state)
{
    // at() rejects an index outside the farm; a negative one becomes a huge unsigned number and is
    // rejected as well.
    const std::string& folder = folders_.at(static_cast<std::size_t>(i));
    StateLock lock(folder);
    writeAtomically(folder + "/state.json", simStateToJson(state));
}

std::map<std::string, int> SimSwitchFarm::requestsSeen() const { return farmRequests(folder_ + "/farm.sock"); }

std::vector<pid_t> SimSwitchFarm::processes() const
{
    // The farm, and the descendants of each agent's timeout: snmpd and its relays.
    std::vector<pid_t> result;
    if (farm_ > 0)
        result.push_back(farm_);
    // /proc tells a process's parent but this search needs children, so one pass turns the
    // relation round before the walk starts.
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = readFile(entry.path().string() + "/stat");
        auto close = stat.rfind(')');
        // A process may end between the listing and the read; its text is then empty, has no
        // parenthesis and is skipped.
        if (close == std::string::npos)
            continue;
        // Skipping the parenthesis and the blank leaves state and parent as the first two fields:
        // "41 (snmpd) S 40 ..." gives S and 40.
        std::istringstream rest(stat.substr(close + 2));
        char state;
        long parent = 0;
        rest >> state >> parent;
        children[static_cast<pid_t>(parent)].push_back(static_cast<pid_t>(std::stol(name)));
    }
    // The timeouts are where the walk starts, but they are not put into the result themselves. A
    // pid without children just gets an empty list from the map.
    std::vector<pid_t> todo(agents_.begin(), agents_.end());
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        for (pid_t child : children[pid]) {
            result.push_back(child);
            todo.push_back(child);
        }
    }
    return result;
}

}  // namespace tarnwick::testutils
