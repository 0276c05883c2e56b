#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::mail::testing {

// Debian's aiosmtpd on a free loopback port (tests/mail/smtppeer.py),
// behind a relay that records what the client sends. Stopped, with its
// folder removed, by the destructor.
class SmtpPeer {
public:
    // The modes of smtppeer.py: Refuse greets with 554, Stall greets and then
    // never answers, StartTlsExtraLine adds one plain line after the 220 to
    // STARTTLS and then completes TLS. RefuseSilent greets with 554 and then
    // never answers, not even QUIT; SilentQuit takes messages (plain, no
    // extensions) and never answers QUIT.
    enum class Mode { Auth, NoAuth, PlainAuth, StartTls, BadTls, StartTlsExtraLine, Refuse, Stall, RefuseSilent,
                      SilentQuit };
    static constexpr const char* kUser = "alerts";
    static constexpr const char* kPassword = "s3cret-Pass";

    // Misbehaviour added to any mode.
    struct Faults {
        double greetDelaySeconds = 0;  // the greeting comes this late
        int hangupAt = 0;              // the Nth message is cut off as its text begins (0: none)
    };

    // Throws std::runtime_error (with the server's output) when it does not start.
    explicit SmtpPeer(Mode mode) : SmtpPeer(mode, Faults{}) {}
    SmtpPeer(Mode mode, Faults faults);
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    int port() const { return port_; }

    // One received message as Python's email library parsed it: field -> values.
    using Message = std::map<std::string, std::vector<std::string>>;
    std::vector<Message> messages() const;
    // "AUTH LOGIN tls=1 ok=1", "QUIT", "connection", "hangup", ...
    std::vector<std::string> events() const;
    // How many times the event was recorded.
    int count(const std::string& event) const;
    // Every byte the clients sent, as it crossed the loopback.
    std::string wire() const;

private:
    void stop();

    std::string folder_;
    pid_t child_ = -1;
    int port_ = 0;
};

// The value of a field of a message ("" when absent).
std::string field(const SmtpPeer::Message& message, const std::string& key);

// A loopback port nobody listens on.
int closedPort();

// A loopback listener that accepts connections into its queue and never
// answers: the client's connect succeeds and no greeting ever comes.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

    // Fills the accept queue, so that a further connection attempt gets no
    // answer at all and waits for its time-out.
    void fillQueue();

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace tarnwick::mail::testing
