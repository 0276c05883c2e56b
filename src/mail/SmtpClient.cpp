/*
 * Delivers mail over SMTP on non-blocking sockets, with waits that end at a deadline or at a stop
 * signal. Opening a session resolves the host, connects, reads the greeting, negotiates TLS and
 * login, and leaves a connection ready for messages; one-shot sending builds the same session for
 * a single message. The protocol steps are free functions that write lines and check replies
 * through the connection class, which hides whether bytes travel plain or encrypted. The transport
 * owns an eventfd that its sessions borrow, so it must outlive them. Failures split into
 * unreachable servers and other mail errors, and callers rely on that difference.
 */
#include "SmtpClient.h"

#include "AlertMail.h"
#include "Journal.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick::mail {

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t kReplyLimit = 64 * 1024;  // a reply longer than this is not a mail server's

std::string errorText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may lie outside buffer, so the return value is
    // used and not buffer itself.
    return strerror_r(error, buffer, sizeof buffer);
}

std::string openSslError()
{
    // Takes the oldest entry of this thread's OpenSSL error queue and empties the rest. Entries
    // left behind could make SSL_get_error misjudge a later call on the same thread.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "no detail";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// A reply text for a message: one line, printable.
std::string printable(std::string text)
{
    // The cast matters where char is signed: bytes from 128 up would be negative there, and UTF-8
    // text would turn into spaces.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    return text;
}

int millisecondsUntil(Steady::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    // A passed deadline gives 0, because poll takes a negative time-out as "wait for ever". The
    // upper bound keeps a very distant deadline within int; waitFor would then report a time-out
    // after 2^30 ms.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The transport was cancelled: the service is stopping.
class MailCancelled : public MailError {
public:
    MailCancelled() : MailError("the service is stopping; the mail was not sent") {}
};

// Waits until fd is ready for events; false when the deadline passed.
// Throws MailCancelled as soon as cancelFd is readable.
bool waitFor(int fd, short events, Steady::time_point deadline, int cancelFd)
{
    while (true) {
        pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        // The time left is computed anew in each round, so signals that interrupt poll do not
        // stretch the deadline. With a passed deadline poll still looks once, and data that is
        // already there counts as ready.
        int rc = ::poll(p, 2, millisecondsUntil(deadline));
        // Checked before fd, so a stop wins even when the connection is ready at the same moment.
        if (rc > 0 && (p[1].revents & POLLIN))
            throw MailCancelled();
        // Also reached for POLLERR and POLLHUP, which poll reports unasked. The caller's next
        // operation on fd then finds the actual error.
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            throw MailError("waiting on the connection: " + errorText(errno));
    }
}

// An OpenSSL BIO over the socket that writes with MSG_NOSIGNAL, so that a
// server closing the connection cannot raise SIGPIPE in the service.
int bioWrite(BIO* bio, const char* data, size_t length, size_t* written)
{
    // The BIO's data pointer carries the descriptor number itself, stored by Session::startTls;
    // there is nothing behind it to dereference or free.
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n >= 0) {
        *written = static_cast<size_t>(n);
        return 1;
    }
    // The retry flag is what makes SSL_get_error answer SSL_ERROR_WANT_WRITE. Without it a full
    // send buffer would look like a broken connection.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_write(bio);
    return 0;
}

int bioRead(BIO* bio, char* data, size_t length, size_t* read)
{
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = ::recv(fd, data, length, 0);
    if (n > 0) {
        *read = static_cast<size_t>(n);
        return 1;
    }
    // A result of 0 is the end of the stream and gets no retry flag, so the TLS layer sees a
    // failure instead of waiting for bytes that cannot come.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return 0;
}

// OpenSSL flushes its BIO during the handshake and takes anything but success as a failure.
// Nothing is buffered here, so a flush succeeds at once.
long bioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* bio)
{
    // OpenSSL refuses reads and writes on a BIO that is not marked as initialised. No destroy
    // callback is set either: freeing the BIO leaves the socket open, and Session closes it.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* socketMethod()
{
    // Built once, on first use, and shared by the TLS connections of the process. C++ makes this
    // initialisation thread-safe; the method is kept until the process ends.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarnwick smtp socket");
        BIO_meth_set_write_ex(m, bioWrite);
        BIO_meth_set_read_ex(m, bioRead);
        BIO_meth_set_ctrl(m, bioControl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// One complete server reply. Session::reply stores at least one entry in lines, an empty one where
// the server sent a bare code, and text() shows just the first.
struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // the texts after the code
    std::string text() const { return std::to_string(code) + " " + (lines.empty() ? "" : printable(lines.front())); }
};

// What EHLO told about the server.
struct Extensions {
    bool startTls = false;
    bool authLogin = false;
};

Extensions extensionsOf(const Reply& reply)
{
    Extensions found;
    // Starts at 1 because the first line of an EHLO reply names the server and is no extension.
    for (std::size_t i = 1; i < reply.lines.size(); ++i) {
        std::string line = reply.lines[i];
        // Upper-cases ASCII letters alone, independent of the locale, since SMTP keywords compare
        // without regard to case.
        for (char& c : line)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (line == "STARTTLS" || line.rfind("STARTTLS ", 0) == 0)
            found.startTls = true;
        if (line.rfind("AUTH ", 0) == 0 || line.rfind("AUTH=", 0) == 0) {
            // Appended, not " " + ...: GCC 12 warns falsely (-Wrestrict) about the insert at the front.
            std::string mechanisms = " ";
            // Both prefixes are 5 characters long. "AUTH PLAIN LOGIN" becomes " PLAIN LOGIN ",
            // where " LOGIN " is found; the spaces around the name keep a mechanism such as XLOGIN
            // from matching.
            mechanisms.append(line, 5).append(" ");
            if (mechanisms.find(" LOGIN ") != std::string::npos)
                found.authLogin = true;
        }
    }
    return found;
}

// One SMTP connection: lines out, replies in, each bounded by the reply
// time-out; plain until STARTTLS, then through TLS.
class Session {
public:
    // Takes ownership of fd and closes it in the destructor. cancelFd is borrowed and has to stay
    // open as long as the session lives.
    Session(int fd, std::chrono::milliseconds replyTimeout, int cancelFd)
        : fd_(fd), cancelFd_(cancelFd), replyTimeout_(replyTimeout)
    {
    }
    ~Session() { ::close(fd_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Turns false through fail() alone. After a time-out it stays true, which is why
    // SmtpSession::usable asks timedOut() as well and why QUIT can still be sent to a silent
    // server.
    bool usable() const { return !broken_; }
    bool timedOut() const { return timedOut_; }

    void command(const std::string& line) { write(line + "\r\n"); }

    void write(const std::string& data)
    {
        // One deadline for the whole of data, however many pieces it takes: a long message has to
        // leave within a single reply time-out.
        auto deadline = Steady::now() + replyTimeout_;
        std::size_t done = 0;
        while (done < data.size()) {
            if (ssl_) {
                size_t written = 0;
                // After a "want read" or "want write" OpenSSL expects the same call again. As data
                // and done are unchanged until a write succeeds, the next round repeats it with
                // identical arguments.
                int rc = SSL_write_ex(ssl_.get(), data.data() + done, data.size() - done, &written);
                if (rc == 1) {
                    done += written;
                    continue;
                }
                waitSsl(SSL_get_error(ssl_.get(), rc), deadline, "sending");
            } else {
                ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                if (n >= 0) {
                    done += static_cast<std::size_t>(n);
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    fail("sending: " + errorText(errno));
                if (!waitFor(fd_, POLLOUT, deadline, cancelFd_))
                    timeout("sending");
            }
        }
    }

    Reply reply()
    {
        // Covers all lines of a multi-line reply together, so a server that trickles out lines
        // cannot prolong the wait.
        auto deadline = Steady::now() + replyTimeout_;
        Reply result;
        while (true) {
            std::string line = readLine(deadline);
            // Accepts three digits followed by nothing, a space or a hyphen. This also guarantees
            // that the stoi below cannot throw.
            if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
                !std::isdigit(static_cast<unsigned char>(line[1])) ||
                !std::isdigit(static_cast<unsigned char>(line[2])) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
                fail("the server's reply \"" + printable(line) + "\" is not SMTP");
            int code = std::stoi(line.substr(0, 3));
            if (!result.lines.empty() && code != result.code)
                fail("the server's reply changed its code within one reply");
            result.code = code;
            result.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
            // "250-SIZE" announces more lines, while "250 OK" and a bare "250" end the reply.
            if (line.size() == 3 || line[3] == ' ')
                return result;
        }
    }

    // The reply, which must have the expected code (or any 2xx for 250).
    Reply expect(int expected, const char* step)
    {
        Reply r = reply();
        // 251 therefore passes where 250 is expected, but 354 or 334 must match exactly. A refusal
        // does not mark the connection broken, so the dialogue can go on with RSET or QUIT.
        bool ok = expected == 250 ? r.code / 100 == 2 : r.code == expected;
        if (!ok)
            throw MailError(std::string(step) + " refused: " + r.text());
        return r;
    }

    // Upgrades the connection after the server's 220 to STARTTLS.
    void startTls(const std::string& host)
    {
        if (!buffer_.empty())
            fail("the server sent data before the TLS handshake");  // would be taken as encrypted
        auto deadline = Steady::now() + replyTimeout_;
        context_.reset(SSL_CTX_new(TLS_client_method()));
        if (!context_)
            fail("TLS: " + openSslError());
        SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
        // Opportunistic TLS between mail peers: encrypt, do not require a verified certificate.
        SSL_CTX_set_verify(context_.get(), SSL_VERIFY_NONE, nullptr);
        // From here on write and readLine go through TLS, because they choose by ssl_ being set.
        ssl_.reset(SSL_new(context_.get()));
        BIO* bio = ssl_ ? BIO_new(socketMethod()) : nullptr;
        if (!bio)
            fail("TLS: " + openSslError());
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_)));
        // Hands the BIO over to ssl_. Passing the same BIO for reading and writing uses up one
        // reference, so it must not be freed here as well.
        SSL_set_bio(ssl_.get(), bio, bio);
        in6_addr address6{};
        in_addr address4{};
        // The server name extension carries host names and not numeric addresses, so a host that
        // parses as IPv4 or IPv6 is left out.
        if (inet_pton(AF_INET, host.c_str(), &address4) != 1 && inet_pton(AF_INET6, host.c_str(), &address6) != 1)
            SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
        while (true) {
            // On a non-blocking socket the handshake needs several rounds; each call resumes where
            // the last one stopped, all under the one deadline.
            int rc = SSL_connect(ssl_.get());
            if (rc == 1)
                return;
            int error = SSL_get_error(ssl_.get(), rc);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                fail("TLS handshake failed: " + openSslError());
            waitSsl(error, deadline, "TLS handshake");
        }
    }

private:
    [[noreturn]] void fail(const std::string& why)
    {
        // Set before the throw so that quitOrThrow, which runs while the error is handled, writes
        // nothing more to this connection.
        broken_ = true;
        throw MailError(why);
    }
    // A server that stops answering counts as one that cannot be reached.
    [[noreturn]] void timeout(const char* step)
    {
        timedOut_ = true;
        throw MailUnreachable(std::string(step) + ": no answer within " + std::to_string(replyTimeout_.count()) +
                              " ms");
    }

    void waitSsl(int error, Steady::time_point deadline, const char* step)
    {
        short events = 0;
        // The direction comes from OpenSSL and not from the step: a TLS write may have to read
        // first, and a read may have to write.
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else if (error == SSL_ERROR_ZERO_RETURN)
            fail(std::string(step) + ": the server closed the connection");
        else
            fail(std::string(step) + ": TLS: " + openSslError());
        if (!waitFor(fd_, events, deadline, cancelFd_))
            timeout(step);
    }

    std::string readLine(Steady::time_point deadline)
    {
        while (true) {
            // Looks at buffered bytes before reading. If "250-A" and "250 B" arrive in one chunk,
            // the first call returns "250-A" and the second finds its line without touching the
            // socket.
            auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            // Reached while no complete line is buffered. The test precedes the read, so the
            // buffer can pass the limit by up to one chunk before the session fails.
            if (buffer_.size() > kReplyLimit)
                fail("the server's reply is too long");
            char chunk[4096];
            if (ssl_) {
                size_t n = 0;
                int rc = SSL_read_ex(ssl_.get(), chunk, sizeof chunk, &n);
                if (rc == 1) {
                    buffer_.append(chunk, n);
                    continue;
                }
                int error = SSL_get_error(ssl_.get(), rc);
                if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN)
                    fail("the server closed the connection");
                waitSsl(error, deadline, "waiting for the server's reply");
            } else {
                ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
                if (n > 0) {
                    buffer_.append(chunk, static_cast<std::size_t>(n));
                    continue;
                }
                if (n == 0)
                    fail("the server closed the connection");
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    fail("receiving: " + errorText(errno));
                if (!waitFor(fd_, POLLIN, deadline, cancelFd_))
                    timeout("waiting for the server's reply");
            }
        }
    }

    int fd_;
    int cancelFd_;
    std::chrono::milliseconds replyTimeout_;
    // Bytes received but not yet returned as a line, already decrypted once TLS is on. They
    // survive from one reply to the next.
    std::string buffer_;
    std::unique_ptr<SSL_CTX, SslContextFree> context_;
    std::unique_ptr<SSL, SslFree> ssl_;
    bool broken_ = false;
    bool timedOut_ = false;
};

// The addresses of host:port, looked up on a thread of its own so that a
// stop (cancelFd) or the lookup time-out ends the wait whatever the resolver
// does; a lookup given up finishes on its own and frees what it found.
std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> lookUp(const SmtpOptions& options, const std::string& host,
                                                            const std::string& service, int cancelFd)
{
    // Shared by the waiting caller and the lookup thread. Whichever lets go last runs the
    // destructor, which frees an address list nobody took and closes doneFd.
    struct Lookup {
        std::mutex mutex;
        int rc = EAI_FAIL;
        addrinfo* found = nullptr;
        int doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ~Lookup()
        {
            if (found)
                ::freeaddrinfo(found);
            if (doneFd >= 0)
                ::close(doneFd);
        }
    };
    auto lookup = std::make_shared<Lookup>();
    if (lookup->doneFd < 0)
        throw MailError("cannot wait for the name lookup: " + errorText(errno));
    auto resolve = options.lookup ? options.lookup
                                  : [](const char* h, const char* s, const addrinfo* hints, addrinfo** found) {
                                        return ::getaddrinfo(h, s, hints, found);
                                    };
    // Everything is captured by value, since the thread may outlive this call and the caller's
    // strings and options.
    std::thread([lookup, resolve, host, service] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        int rc = EAI_FAIL;
        try {
            // An exception leaving a detached thread would terminate the process, so one thrown by
            // a supplied lookup function becomes an ordinary lookup failure.
            rc = resolve(host.c_str(), service.c_str(), &hints, &found);
        } catch (...) {
            rc = EAI_FAIL;
        }
        std::lock_guard lock(lookup->mutex);
        lookup->rc = rc;
        lookup->found = found;
        std::uint64_t one = 1;
        // Wakes waitFor. The mutex is still held, so the caller cannot read rc and found before
        // both are stored.
        [[maybe_unused]] auto written = ::write(lookup->doneFd, &one, sizeof one);
    }).detach();

    // A stop (MailCancelled) leaves the lookup to finish on its own.
    const bool done = waitFor(lookup->doneFd, POLLIN, Steady::now() + options.lookupTimeout, cancelFd);
    std::lock_guard lock(lookup->mutex);
    if (!done)
        throw MailUnreachable("cannot resolve the mail server " + host + ": no answer within " +
                              std::to_string(options.lookupTimeout.count()) + " ms");
    if (lookup->rc != 0)
        throw MailUnreachable("cannot resolve the mail server " + host + ": " + gai_strerror(lookup->rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(lookup->found, &::freeaddrinfo);
    // Ownership has moved to addresses; without this the Lookup destructor would free the list a
    // second time.
    lookup->found = nullptr;
    return addresses;
}

// A connected non-blocking socket to host:port, trying each address of the
// name in turn, each attempt bounded by the connect time-out.
int connectTo(const SmtpOptions& options, const std::string& host, std::uint16_t port, int cancelFd)
{
    const std::chrono::milliseconds timeout = options.connectTimeout;
    std::string service = std::to_string(port);
    auto addresses = lookUp(options, host, service, cancelFd);
    addrinfo* found = addresses.get();

    std::string lastError = "no address";
    // Tries the addresses in the resolver's order and returns the first that connects. The
    // time-out applies per address, so three silent ones take three times connectTimeout. The
    // final error tells the last failure.
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errorText(errno);
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            return fd;
        if (errno == EINPROGRESS) {
            bool ready = false;
            try {
                // A stop throws out of this wait, and no object owns fd yet, hence the catch that
                // closes it before passing the error on.
                ready = waitFor(fd, POLLOUT, Steady::now() + timeout, cancelFd);
            } catch (const MailError&) {
                ::close(fd);
                throw;
            }
            if (ready) {
                // A failed connect makes the socket writable too, so readiness alone proves
                // nothing. SO_ERROR holds the outcome, with 0 for connected.
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0)
                    return fd;
                lastError = errorText(error);
            } else {
                lastError = "no connection within " + std::to_string(timeout.count()) + " ms";
            }
        } else {
            lastError = errorText(errno);
        }
        ::close(fd);
    }
    throw MailUnreachable("cannot connect to the mail server " + host + ":" + service + ": " + lastError);
}

std::string machineName()
{
    // Zero-filled and passed with one byte less than its size, so the name stays terminated even
    // if gethostname cuts it off.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    // The name goes into the EHLO line, so a name with a character outside letters, digits, dot
    // and hyphen is given up altogether.
    for (char* c = name; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '-')
            return "localhost";
    return name;
}

// EHLO, or HELO when the server does not know EHLO (then no extensions).
Extensions greet(Session& session, const std::string& name)
{
    session.command("EHLO " + name);
    // Reads with reply() instead of expect(), because a 5xx is a normal answer here and leads to
    // HELO. Another code, such as 421, ends the attempt.
    Reply r = session.reply();
    if (r.code == 250)
        return extensionsOf(r);
    if (r.code / 100 != 5)
        throw MailError("EHLO refused: " + r.text());
    session.command("HELO " + name);
    session.expect(250, "HELO");
    return {};
}

// After the greeting: EHLO, STARTTLS when offered, the login when asked for and offered.
void openDialogue(Session& session, const MailServer& server, const std::string& name)
{
    Extensions extensions = greet(session, name);
    if (extensions.startTls) {
        session.command("STARTTLS");
        session.expect(220, "STARTTLS offered by the server and then");
        session.startTls(server.host);
        // Replaces what was learned before encryption. Servers may offer AUTH only inside TLS, and
        // offers made in plain text must not count afterwards.
        extensions = greet(session, name);
    }
    if (server.login && extensions.authLogin) {
        session.command("AUTH LOGIN");
        session.expect(334, "AUTH LOGIN");
        session.command(base64Encode(server.account));
        session.expect(334, "the login name");
        session.command(base64Encode(server.password));
        session.expect(235, "the login");
    }
}

// One message: MAIL FROM, RCPT TO per recipient, DATA.
void transaction(Session& session, const OutgoingMail& mail)
{
    // The steps are strictly ordered, and the first refusal throws. One refused recipient
    // therefore stops the message for all of them, before DATA is sent.
    session.command("MAIL FROM:<" + mail.sender + ">");
    session.expect(250, "MAIL FROM");
    for (const auto& recipient : mail.recipients) {
        session.command("RCPT TO:<" + recipient + ">");
        session.expect(250, ("RCPT TO " + recipient).c_str());
    }
    session.command("DATA");
    session.expect(354, "DATA");
    // A line holding a single dot ends the message, so this relies on dotStuff returning text that
    // ends with a line break. write is used because the CRLF is already included.
    session.write(dotStuff(mail.message) + ".\r\n");
    session.expect(250, "the message");
}

// Refuses (MailError), before any connection, what could add commands.
void checkEnvelope(const OutgoingMail& mail)
{
    refuseLineBreaks(mail.sender, "sender");
    for (const auto& recipient : mail.recipients)
        refuseLineBreaks(recipient, "recipient");
    if (mail.recipients.empty())
        throw MailError("the recipient list holds no address");
}

// The error again with the password masked where a server's reply quotes
// it, in clear or in base64; an unreachable server stays unreachable.
[[noreturn]] void rethrowMasked(const MailError& e, const MailServer& server)
{
    std::string why = redact(redact(e.what(), server.password), base64Encode(server.password));
    // Rebuilds the error by hand because the text changes. A MailCancelled leaves as a plain
    // MailError, so a stop is not mistaken for an unreachable server.
    if (dynamic_cast<const MailUnreachable*>(&e))
        throw MailUnreachable(why);
    throw MailError(why);
}

class SmtpSession final : public MailSession {
public:
    SmtpSession(const SmtpOptions& options, int cancelFd, const MailServer& server)
        : server_(server),
          session_(connectTo(options, server.host, server.port, cancelFd), options.replyTimeout, cancelFd)
    {
        try {
            Reply greeting;
            try {
                greeting = session_.reply();
            } catch (const MailCancelled&) {
                throw;
            } catch (const MailError& e) {
                throw MailUnreachable("no greeting from the mail server " + server.host + ":" +
                                      std::to_string(server.port) + ": " + e.what());
            }
            // A server that refuses the session is taken as one that cannot be
            // reached: the tick's later mails do not try it again.
            if (greeting.code != 220)
                throw MailUnreachable("the mail server refused the session: " + greeting.text());
            openDialogue(session_, server_, options.greetingName);
        } catch (const MailError& e) {
            // A constructor that throws does not get its destructor run, so QUIT is sent here by
            // hand. The member session_ is complete by then and closes the socket itself.
            quit();
            rethrowMasked(e, server_);
        }
    }

    ~SmtpSession() override { quit(); }

    void send(const OutgoingMail& mail) override
    {
        // Comes before anything is written, so a bad envelope costs this mail but leaves the
        // session usable for the next one.
        checkEnvelope(mail);
        if (!usable())
            throw MailError("the session with the mail server has ended");
        try {
            transaction(session_, mail);
        } catch (const MailError& e) {
            // A refused message leaves the session to the next one once the
            // transaction is reset; anything else ends it.
            if (usable()) {
                // A failing RSET marks the session as ended but is not reported itself: the caller
                // gets the error that refused the message.
                try {
                    session_.command("RSET");
                    if (session_.reply().code != 250)
                        ended_ = true;
                } catch (const MailError&) {
                    ended_ = true;
                }
            }
            rethrowMasked(e, server_);
        }
    }

    // ended_ only bars further messages. quitOrThrow does not look at it, so a session whose RSET
    // failed still gets its QUIT.
    bool usable() const override { return session_.usable() && !session_.timedOut() && !ended_; }

    void close() override
    {
        try {
            quitOrThrow();
        } catch (const MailUnreachable& e) {
            rethrowMasked(e, server_);
        } catch (const MailError&) {
            // The messages were accepted or refused already; a server that hangs up at QUIT changes nothing.
        }
    }

private:
    // QUIT once the connection is made, whatever happened; a connection that
    // broke gets none, one that stayed silent gets no wait for the reply.
    // Throws MailUnreachable when the reply to QUIT does not come in time.
    void quitOrThrow()
    {
        if (quitSent_ || !session_.usable())
            return;
        // Set before the command, so that the destructor does not send a second QUIT after close()
        // has succeeded or thrown.
        quitSent_ = true;
        session_.command("QUIT");
        if (session_.timedOut())
            return;
        try {
            session_.reply();
        } catch (const MailUnreachable& e) {
            throw MailUnreachable(std::string("ending the session with QUIT: ") + e.what());
        }
    }

    // As quitOrThrow, for the destructor: nothing escapes.
    void quit() noexcept
    {
        try {
            quitOrThrow();
        } catch (...) {
        }
    }

    MailServer server_;
    Session session_;
    bool ended_ = false;
    bool quitSent_ = false;
};

}  // namespace

SmtpMailTransport::SmtpMailTransport(SmtpOptions options) : options_(std::move(options))
{
    if (options_.greetingName.empty())
        options_.greetingName = machineName();
    // The counter starts at 0 and is therefore not readable. waitFor only polls it and no code
    // here reads it, so one cancel() holds for good.
    cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd_ < 0)
        throw MailError("cannot make the mail client's stop signal: " + errorText(errno));
}

// Sessions handed out by open poll this descriptor and must be gone by now.
SmtpMailTransport::~SmtpMailTransport() { ::close(cancelFd_); }

void SmtpMailTransport::cancel()
{
    // An eventfd takes exactly 8 bytes, added to its counter. A stop is noticed in waitFor, so
    // steps that need no waiting still run through.
    std::uint64_t one = 1;
    // Readable from now on; a full counter is readable just the same.
    [[maybe_unused]] auto written = ::write(cancelFd_, &one, sizeof one);
}

std::unique_ptr<MailSession> SmtpMailTransport::open(const MailServer& server)
{
    refuseLineBreaks(server.host, "mail server");
    // The constructor does the whole opening, so the returned session is past the greeting, TLS
    // and login and can take a message at once.
    return std::make_unique<SmtpSession>(options_, cancelFd_, server);
}

void SmtpMailTransport::send(const MailServer& server, const OutgoingMail& mail)
{
    refuseLineBreaks(server.host, "mail server");
    // SmtpSession::send checks this again, but here a bad envelope is refused before a connection
    // is spent on it.
    checkEnvelope(mail);
    SmtpSession session(options_, cancelFd_, server);
    // The destructor then sends QUIT and swallows its errors, so an accepted message counts as
    // sent even if the server goes silent afterwards.
    session.send(mail);
}

}  // namespace tarnwick::mail
