#include "UsmSession.h"
#include "NetSnmpLibrary.h"

#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/lcd_time.h>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>
#include <type_traits>

namespace tarnwick::snmp {

namespace {

using Bytes = std::vector<u_char>;

// What one request of an SNMPv3 session came to. The library writes the
// `waiting` of a session's callback data through a synch_state pointer (when
// it gives up re-sending on a time window report), so that comes first.
struct ExchangeState {
    synch_state sync;
    int report = 0;      // snmpv3_get_report_type of an answering report
    Bytes reportEngine;  // the engine ID the report came from
};
static_assert(std::is_standard_layout_v<ExchangeState>);

// The session callback: keeps the answer to the request waited for, or the
// report that came instead, or the time-out.
int takeUsmAnswer(int operation, netsnmp_session*, int requestId, netsnmp_pdu* pdu, void* magic)
{
    auto* state = static_cast<ExchangeState*>(magic);
    if (state == nullptr)
        return 1;
    if (pdu != nullptr && requestId != state->sync.reqid && pdu->command != SNMP_MSG_REPORT)
        return 0;
    state->sync.waiting = 0;
    state->sync.status = STAT_ERROR;
    if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr) {
        if (pdu->command == SNMP_MSG_REPORT) {
            state->report = snmpv3_get_report_type(pdu);
            state->reportEngine.assign(pdu->securityEngineID, pdu->securityEngineID + pdu->securityEngineIDLen);
        } else if (pdu->command == SNMP_MSG_RESPONSE) {
            state->sync.pdu = snmp_clone_pdu(pdu);
            state->sync.status = STAT_SUCCESS;
        }
    } else if (operation == NETSNMP_CALLBACK_OP_TIMED_OUT) {
        state->sync.status = STAT_TIMEOUT;
    }
    return 1;
}

// What each open SNMPv3 session's transport has carried since its last
// request, and its own send and receive functions; guarded by the library's
// lock, under which all sends and receives happen. The library re-sends a
// request by itself once when the agent reports it outside its time window:
// the count of sends tells the watch. And the library drops a report it
// cannot read as its user's (an agent replaced at the address reports the
// engine ID unknown, from its own engine, which the table of users does not
// know) or does not pass on (the time window report after the re-send): the
// report seen in the datagram tells why the request was not answered.
using SendFunction = int (*)(netsnmp_transport*, const void*, int, void**, int*);
using ReceiveFunction = int (*)(netsnmp_transport*, void*, int, void**, int*);
struct TransportLog {
    SendFunction send;
    ReceiveFunction receive;
    int sends = 0;
    int report = 0;  // the SNMPERR_ code of the last report seen received
};
std::map<netsnmp_transport*, TransportLog>& transportLogs()
{
    static std::map<netsnmp_transport*, TransportLog> logs;
    return logs;
}

int countingSend(netsnmp_transport* transport, const void* data, int size, void** opaque, int* opaqueLength)
{
    auto found = transportLogs().find(transport);
    if (found == transportLogs().end())
        return -1;
    ++found->second.sends;
    return found->second.send(transport, data, size, opaque, opaqueLength);
}

// The report a received datagram carries: its varbind names one of USM's
// statistics counters (usmStats, 1.3.6.1.6.3.15.1.1.N.0), which a report
// at noAuthNoPriv or authNoPriv holds in clear. 0 when none.
int reportIn(const u_char* data, int size)
{
    static const u_char prefix[] = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x06, 0x03, 0x0F, 0x01, 0x01};
    static const int codes[] = {SNMPERR_UNSUPPORTED_SEC_LEVEL, SNMPERR_NOT_IN_TIME_WINDOW,
                                SNMPERR_UNKNOWN_USER_NAME,     SNMPERR_UNKNOWN_ENG_ID,
                                SNMPERR_AUTHENTICATION_FAILURE, SNMPERR_DECRYPTION_ERR};
    const u_char* end = data + size;
    for (const u_char* at = std::search(data, end, std::begin(prefix), std::end(prefix)); at != end;
         at = std::search(at + 1, end, std::begin(prefix), std::end(prefix))) {
        const u_char* counter = at + sizeof prefix;
        if (end - counter >= 2 && counter[0] >= 1 && counter[0] <= 6 && counter[1] == 0)
            return codes[counter[0] - 1];
    }
    return 0;
}

int watchedReceive(netsnmp_transport* transport, void* buffer, int size, void** opaque, int* opaqueLength)
{
    auto found = transportLogs().find(transport);
    if (found == transportLogs().end())
        return -1;
    const int received = found->second.receive(transport, buffer, size, opaque, opaqueLength);
    if (received > 0) {
        if (const int report = reportIn(static_cast<const u_char*>(buffer), received))
            found->second.report = report;
    }
    return received;
}

}  // namespace

// Zeroes the master keys a session's settings hold.
static void wipeKeys(netsnmp_session& session)
{
    sodium_memzero(session.securityAuthKey, sizeof session.securityAuthKey);
    sodium_memzero(session.securityPrivKey, sizeof session.securityPrivKey);
}

// What an exchange came to: an answer, a report, or nothing.
struct Exchange {
    PduPtr response;
    bool reported = false;
    int report = 0;
    Bytes reportEngine;
    int sends = 0;  // datagrams sent: 2 when the library re-sent on a time window report

    bool answered() const { return response != nullptr || reported; }
};

// One SNMPv3 session to one agent for one user, closed with the object. It
// never waits on the network under the library's lock: each library call
// (open, send, the reading of an answer, the time-out, close) takes the lock,
// makes sure the library's table of users holds this user's keys, and lets
// go; the wait between them is a select without it.
class UsmSession {
public:
    UsmSession(const std::string& peer, const UsmSettings& settings, int timeoutMs)
        : settings_(settings), timeoutMs_(timeoutMs)
    {
        netsnmp_session init;
        std::lock_guard lock(NetSnmpLibraryMutex());
        PrepareNetSnmpLibrary();
        snmp_sess_init(&init);
        std::string peerName = peer;
        init.peername = peerName.data();
        settings.apply(init);
        init.timeout = static_cast<long>(timeoutMs) * 1000L;
        init.retries = 0;
        init.callback = takeUsmAnswer;
        init.callback_magic = nullptr;
        init.flags |= SNMP_FLAGS_DONT_PROBE;
        handle_ = snmp_sess_open(&init);  // copies what it keeps
        wipeKeys(init);
        if (handle_ == nullptr)
            return;
        // The engine ID is learned by this client's own probe, whose answer
        // is waited for without the lock; the library must not probe by
        // itself when it builds a message.
        snmp_sess_session(handle_)->flags |= SNMP_FLAGS_DONT_PROBE;
        netsnmp_transport* transport = snmp_sess_transport(handle_);
        if (transport != nullptr) {
            transportLogs()[transport] = TransportLog{transport->f_send, transport->f_recv};
            transport->f_send = countingSend;
            transport->f_recv = watchedReceive;
        }
    }
    ~UsmSession()
    {
        if (handle_ == nullptr)
            return;
        std::lock_guard lock(NetSnmpLibraryMutex());
        if (netsnmp_transport* transport = snmp_sess_transport(handle_)) {
            auto found = transportLogs().find(transport);
            if (found != transportLogs().end()) {
                transport->f_send = found->second.send;
                transport->f_recv = found->second.receive;
                transportLogs().erase(found);
            }
        }
        wipeKeys(*snmp_sess_session(handle_));
        snmp_sess_close(handle_);
    }
    UsmSession(const UsmSession&) = delete;
    UsmSession& operator=(const UsmSession&) = delete;

    bool open() const { return handle_ != nullptr; }
    bool hasEngine() const { return !engine_.empty(); }

    // Addresses the requests to this engine ID (empty: to none, for a probe).
    void useEngine(const Bytes& engine)
    {
        std::lock_guard lock(NetSnmpLibraryMutex());
        engine_ = engine;
        netsnmp_session* session = snmp_sess_session(handle_);
        for (auto [field, length] : {std::pair{&session->securityEngineID, &session->securityEngineIDLen},
                                     std::pair{&session->contextEngineID, &session->contextEngineIDLen}}) {
            SNMP_FREE(*field);
            *length = 0;
            if (!engine.empty()) {
                *field = static_cast<u_char*>(netsnmp_memdup(engine.data(), engine.size()));
                *length = engine.size();
            }
        }
    }

    // Drops what the library keeps of the boots and time of the engine the
    // requests go to: the next request is sent as to an engine first met,
    // and the agent's time window report sets them anew.
    void forgetEngineTime()
    {
        std::lock_guard lock(NetSnmpLibraryMutex());
        if (!engine_.empty())
            free_enginetime(engine_.data(), engine_.size());
    }

    // An unauthenticated request with no engine ID and no user, which the
    // agent answers with a report from its engine (engine ID discovery).
    static netsnmp_pdu* probe()
    {
        std::lock_guard lock(NetSnmpLibraryMutex());
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        if (pdu == nullptr)
            return nullptr;
        pdu->version = SNMP_VERSION_3;
        pdu->securityModel = SNMP_SEC_MODEL_USM;
        pdu->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
        pdu->securityName = strdup("");
        pdu->securityNameLen = 0;
        return pdu;
    }

    // A Get of the agent's snmpEngineID at authNoPriv.
    static netsnmp_pdu* privacyCheck()
    {
        static const oid kSnmpEngineId[] = {1, 3, 6, 1, 6, 3, 10, 2, 1, 1, 0};
        std::lock_guard lock(NetSnmpLibraryMutex());
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        if (pdu == nullptr)
            return nullptr;
        pdu->securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV;
        snmp_add_null_var(pdu, kSnmpEngineId, std::size(kSnmpEngineId));
        return pdu;
    }

    // Sends pdu (which the library frees) and waits for what answers it.
    Exchange exchange(netsnmp_pdu* pdu)
    {
        Exchange result;
        if (pdu == nullptr)
            return result;
        ExchangeState state{};
        TransportLog* log = nullptr;
        {
            std::lock_guard lock(NetSnmpLibraryMutex());
            settings_.install(engine_);
            auto found = transportLogs().find(snmp_sess_transport(handle_));
            if (found != transportLogs().end()) {
                log = &found->second;
                log->sends = 0;
                log->report = 0;
            }
            snmp_sess_session(handle_)->callback_magic = &state;
            state.sync.reqid = snmp_sess_send(handle_, pdu);
            if (state.sync.reqid == 0)
                snmp_free_pdu(pdu);
            else
                state.sync.waiting = 1;
        }
        int dropped = 0;  // a report the library read but did not pass on
        netsnmp_large_fd_set readable;
        netsnmp_large_fd_set_init(&readable, FD_SETSIZE);
        while (state.sync.waiting) {
            int descriptors = 0;
            // On input, 1 lets the library set the time to the earliest
            // time-out of the session's requests (0 would keep a shorter
            // given one); on output, 1 says none is outstanding.
            int block = 1;
            timeval timeout{};
            {
                std::lock_guard lock(NetSnmpLibraryMutex());
                NETSNMP_LARGE_FD_ZERO(&readable);
                snmp_sess_select_info2_flags(handle_, &descriptors, &readable, &timeout, &block,
                                             NETSNMP_SELECT_NOALARMS);
            }
            if (block != 0) {
                // Nothing outstanding for the library: should not be, but
                // never wait without a bound.
                timeout.tv_sec = timeoutMs_ / 1000;
                timeout.tv_usec = (timeoutMs_ % 1000) * 1000;
            }
            const int count = netsnmp_large_fd_set_select(descriptors, &readable, nullptr, nullptr, &timeout);
            if (count < 0 && errno == EINTR)
                continue;
            std::lock_guard lock(NetSnmpLibraryMutex());
            settings_.install(engine_);
            const int sendsBefore = log != nullptr ? log->sends : 0;
            if (log != nullptr)
                log->report = 0;
            if (count > 0)
                snmp_sess_read2(handle_, &readable);
            else if (count == 0)
                snmp_sess_timeout(handle_);
            if (count < 0 || (count == 0 && block != 0))
                state.sync.waiting = 0;
            if (log != nullptr && log->report != 0 && log->sends == sendsBefore && state.report == 0 &&
                state.sync.pdu == nullptr) {
                // A report came that the library did not pass on and did not
                // answer with a re-send: nothing else will answer.
                dropped = log->report;
                state.sync.waiting = 0;
            }
        }
        netsnmp_large_fd_set_cleanup(&readable);
        {
            std::lock_guard lock(NetSnmpLibraryMutex());
            snmp_sess_session(handle_)->callback_magic = nullptr;
            if (log != nullptr)
                result.sends = log->sends;
        }
        result.response.reset(state.sync.pdu);
        if (state.sync.status != STAT_SUCCESS)
            result.response.reset();
        if (state.report == 0 && !result.response && dropped != 0)
            state.report = dropped;
        result.reported = state.report != 0;
        result.report = state.report;
        result.reportEngine = std::move(state.reportEngine);
        return result;
    }

private:
    const UsmSettings& settings_;
    int timeoutMs_;
    void* handle_ = nullptr;
    Bytes engine_;
};

std::optional<Bytes> EngineMemory::engineOf(const std::string& host)
{
    std::lock_guard lock(mutex_);
    auto found = engines_.find(host);
    if (found == engines_.end())
        return std::nullopt;
    return found->second;
}

void EngineMemory::remember(const std::string& host, const Bytes& engine)
{
    std::lock_guard lock(mutex_);
    engines_[host] = engine;
}

void EngineMemory::forget(const std::string& host)
{
    std::lock_guard lock(mutex_);
    engines_.erase(host);
}

UsmCall::UsmCall(const std::string& host, const std::string& peer, std::shared_ptr<const UsmSettings> settings,
                 EngineMemory& engines, int timeoutMs, int pauseMs, RequestWatch* watch)
    : host_(host), settings_(std::move(settings)), engines_(engines), pauseMs_(pauseMs), watch_(watch),
      session_(std::make_unique<UsmSession>(peer, *settings_, timeoutMs))
{
}

UsmCall::~UsmCall() = default;

UsmCall::Step UsmCall::ask(const std::function<netsnmp_pdu*()>& makeRequest, PduPtr& response, bool lastTry)
{
    response.reset();
    if (!session_->open())
        return Step::ended;
    while (true) {
        if (!session_->hasEngine()) {
            if (auto known = engines_.engineOf(host_)) {
                session_->useEngine(*known);
            } else {
                Exchange probe = session_->exchange(UsmSession::probe());
                if (probe.sends == 0)
                    return Step::ended;
                if (!tell(probe))
                    return Step::ended;
                if (!probe.answered())
                    return Step::silent;
                if (probe.reportEngine.empty())
                    refuse(UsmFailure::unknownEngineId);
                engines_.remember(host_, probe.reportEngine);
                session_->useEngine(probe.reportEngine);
                learned_ = true;
                continue;
            }
        }
        Exchange answer = session_->exchange(makeRequest());
        if (answer.sends == 0)
            return Step::ended;
        const bool proceed = tell(answer);
        if (answer.reported) {
            const auto failure = usmFailureOfReport(answer.report);
            if (failure == UsmFailure::unknownEngineId && !learned_) {
                // The engine ID known from before is no longer the
                // agent's: it is discovered once more.
                engines_.forget(host_);
                session_->useEngine({});
                if (!proceed)
                    return Step::ended;
                continue;
            }
            if (failure == UsmFailure::notInTimeWindow && !retimed_) {
                // The library keeps the highest boot count and time it has
                // seen of each engine for the whole process and refuses
                // every answer of an agent whose count went down (its
                // stored count reset, a unit replaced with a cloned
                // configuration, two switches sharing one engine ID): that
                // record is dropped and the request tried once more.
                retimed_ = true;
                session_->forgetEngineTime();
                if (!proceed)
                    return Step::ended;
                continue;
            }
            if (failure) {
                if (failure == UsmFailure::unknownEngineId)
                    engines_.forget(host_);
                refuse(*failure);
            }
            return proceed ? Step::answered : Step::ended;
        }
        if (!answer.answered()) {
            if (lastTry) {
                // The caller gives up on the request: the next call finds
                // the engine ID afresh.
                engines_.forget(host_);
                if (privacyCheckAnswered_ && !privacyShown_)
                    refuse(UsmFailure::wrongPrivPassphrase);
            }
            if (!proceed)
                return Step::ended;
            if (!lastTry && learned_ && !checkedPrivacy_ && !privacyShown_ &&
                settings_->user().level == SecurityLevel::authPriv) {
                // An agent that cannot decrypt a request (a wrong privacy
                // passphrase) drops it without a report, as the network
                // drops a datagram. It has just answered the discovery: one
                // authNoPriv request of the same user that it answers shows
                // that it is there and takes the user and its
                // authentication passphrase. Only if the request then stays
                // unanswered through its re-sends is the privacy passphrase
                // taken for wrong. The check reads the agent's engine ID,
                // never the call's own (a set must not go out unencrypted).
                checkedPrivacy_ = true;
                Exchange checked = session_->exchange(UsmSession::privacyCheck());
                if (checked.sends == 0)
                    return Step::ended;
                const bool goOn = tell(checked);
                privacyCheckAnswered_ = checked.response != nullptr;
                if (!goOn)
                    return Step::ended;
            }
            return Step::silent;
        }
        privacyShown_ = true;
        response = std::move(answer.response);
        return proceed ? Step::answered : Step::ended;
    }
}

// Tells the watch of every datagram the exchange sent: the ones the
// library sent again were answered (by a time window report), the last as
// it went. False when the watch ends the call.
bool UsmCall::tell(const Exchange& exchange)
{
    if (pauseMs_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
    bool proceed = true;
    for (int i = 0; i < exchange.sends && watch_ != nullptr; ++i) {
        const bool last = i + 1 == exchange.sends;
        if (!watch_->proceed(last ? exchange.answered() : true))
            proceed = false;
    }
    return proceed;
}

void UsmCall::refuse(UsmFailure failure)
{
    throw SnmpSecurityError(failure, settings_->user().name, settings_->user().level);
}

}  // namespace tarnwick::snmp
