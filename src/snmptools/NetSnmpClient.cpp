#include "SnmpClient.h"
#include "NetSnmpLibrary.h"
#include "SnmpValueText.h"
#include "UsmSettings.h"

#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace tarnwick::snmp {

namespace {

using Steady = std::chrono::steady_clock;

struct PduDeleter {
    void operator()(netsnmp_pdu* pdu) const
    {
        if (pdu != nullptr)
            snmp_free_pdu(pdu);
    }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduDeleter>;

// One session to one agent in one SNMP version, closed with the object.
// Opening and closing touch the library's shared state and take its lock;
// the requests of a session need no lock (the single-session API), so
// sessions of several threads wait for their agents side by side.
class Session {
public:
    Session(const std::string& host, const std::string& community, long version, const SnmpClientOptions& options)
    {
        netsnmp_session settings;
        std::lock_guard lock(NetSnmpLibraryMutex());
        PrepareNetSnmpLibrary();
        snmp_sess_init(&settings);
        // Always UDP: a stored address cannot pick another transport.
        std::string peer = "udp:" + host + ":" + std::to_string(options.port);
        settings.peername = peer.data();
        settings.version = version;
        std::string communityCopy = community;
        settings.community = reinterpret_cast<u_char*>(communityCopy.data());
        settings.community_len = communityCopy.size();
        settings.timeout = static_cast<long>(options.timeoutMs) * 1000L;
        settings.retries = 0;
        handle_ = snmp_sess_open(&settings);  // copies peername and community
    }
    ~Session()
    {
        if (handle_ != nullptr) {
            std::lock_guard lock(NetSnmpLibraryMutex());
            snmp_sess_close(handle_);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool open() const { return handle_ != nullptr; }

    // Sends pdu (which the library frees) and waits for the answer: nullptr
    // when none came or it did not decode.
    PduPtr exchange(netsnmp_pdu* pdu)
    {
        netsnmp_pdu* response = nullptr;
        const int status = snmp_sess_synch_response(handle_, pdu, &response);
        PduPtr answer(response);
        if (status != STAT_SUCCESS)
            answer.reset();
        return answer;
    }

private:
    void* handle_ = nullptr;
};

// A request for one name with a NULL value: GetRequest, GetNextRequest, or
// GetBulkRequest with no non-repeaters and maxRepetitions repetitions.
netsnmp_pdu* makeRequest(int command, const std::vector<oid>& name, int maxRepetitions)
{
    std::lock_guard lock(NetSnmpLibraryMutex());  // request ids come from a shared counter
    netsnmp_pdu* pdu = snmp_pdu_create(command);
    if (pdu == nullptr)
        return nullptr;
    if (command == SNMP_MSG_GETBULK) {
        pdu->non_repeaters = 0;
        pdu->max_repetitions = maxRepetitions;
    }
    snmp_add_null_var(pdu, name.data(), name.size());
    return pdu;
}

bool sameOid(const netsnmp_variable_list& var, const std::vector<oid>& name)
{
    return snmp_oid_compare(var.name, var.name_length, name.data(), name.size()) == 0;
}

// True when name lies strictly inside the subtree base (base.X...).
bool insideSubtree(const oid* name, std::size_t length, const std::vector<oid>& base)
{
    return length > base.size() && std::equal(base.begin(), base.end(), name);
}

bool isException(const netsnmp_variable_list& var)
{
    return var.type == SNMP_NOSUCHOBJECT || var.type == SNMP_NOSUCHINSTANCE || var.type == SNMP_ENDOFMIBVIEW;
}

// How the walks of one host go, as far as its agent has shown.
struct HostWay {
    bool bulk = true;        // GetBulk (version 2c); false: GetNext (version 1)
    bool confirmed = false;  // the agent has answered a GetBulk
    int maxRepetitions = 0;
};

// What the client remembers of each host: whether its agent took GetBulk,
// and with how many repetitions, or since when it is walked with GetNext.
class HostMemory {
public:
    explicit HostMemory(const SnmpClientOptions& options) : options_(options) {}

    HostWay wayFor(const std::string& host)
    {
        HostWay way;
        way.maxRepetitions = options_.maxRepetitions;
        if (options_.maxRepetitions <= 0) {
            way.bulk = false;
            return way;
        }
        std::lock_guard lock(mutex_);
        auto it = hosts_.find(host);
        if (it == hosts_.end())
            return way;
        const Known& known = it->second;
        if (!known.bulk) {
            // Offered GetBulk again once the time is up.
            way.bulk = Steady::now() - known.plainSince >= std::chrono::milliseconds(options_.bulkRetryMs);
            return way;
        }
        way.confirmed = true;
        way.maxRepetitions = known.maxRepetitions;
        return way;
    }

    void tookBulk(const std::string& host, int maxRepetitions)
    {
        std::lock_guard lock(mutex_);
        hosts_[host] = Known{true, maxRepetitions, {}};
    }
    void tookPlain(const std::string& host)
    {
        std::lock_guard lock(mutex_);
        hosts_[host] = Known{false, 0, Steady::now()};
    }
    // The agent that took GetBulk stopped answering it: the next walk finds
    // out afresh (it may have been replaced by one that speaks version 1 only).
    void forget(const std::string& host)
    {
        std::lock_guard lock(mutex_);
        hosts_.erase(host);
    }

private:
    struct Known {
        bool bulk;
        int maxRepetitions;
        Steady::time_point plainSince;
    };
    const SnmpClientOptions& options_;
    std::mutex mutex_;
    std::map<std::string, Known> hosts_;
};


// ------------------------------------------------------------------ SNMPv3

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
    UsmSession(const std::string& host, const UsmSettings& settings, const SnmpClientOptions& options)
        : settings_(settings), timeoutMs_(options.timeoutMs)
    {
        netsnmp_session init;
        std::lock_guard lock(NetSnmpLibraryMutex());
        PrepareNetSnmpLibrary();
        snmp_sess_init(&init);
        std::string peer = "udp:" + host + ":" + std::to_string(options.port);
        init.peername = peer.data();
        settings.apply(init);
        init.timeout = static_cast<long>(options.timeoutMs) * 1000L;
        init.retries = 0;
        init.callback = takeUsmAnswer;
        init.callback_magic = nullptr;
        init.flags |= SNMP_FLAGS_DONT_PROBE;
        handle_ = snmp_sess_open(&init);  // copies what it keeps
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
            int block = 0;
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

// The engine ID of each host's agent, as learned: each call does not
// discover it again. Forgotten when the host stops answering or reports the
// engine ID unknown (a switch replaced at the same address).
class EngineMemory {
public:
    std::optional<Bytes> engineOf(const std::string& host)
    {
        std::lock_guard lock(mutex_);
        auto found = engines_.find(host);
        if (found == engines_.end())
            return std::nullopt;
        return found->second;
    }
    void remember(const std::string& host, const Bytes& engine)
    {
        std::lock_guard lock(mutex_);
        engines_[host] = engine;
    }
    void forget(const std::string& host)
    {
        std::lock_guard lock(mutex_);
        engines_.erase(host);
    }

private:
    std::mutex mutex_;
    std::map<std::string, Bytes> engines_;
};

// The settings (master keys) of each user met, made once; guarded by the
// library's lock, under which they are made.
class UsmSettingsCache {
public:
    std::shared_ptr<const UsmSettings> settingsFor(const UsmUser& user)
    {
        std::lock_guard lock(NetSnmpLibraryMutex());
        PrepareNetSnmpLibrary();
        auto& settings = settings_[UsmSettings::fingerprint(user)];
        if (!settings)
            settings = std::make_shared<const UsmSettings>(user);
        return settings;
    }

private:
    std::map<std::string, std::shared_ptr<const UsmSettings>> settings_;
};

// The requests of one client call for an SNMPv3 user, over one session: the
// engine ID discovery where the host's is not known, then the call's own.
class UsmCall {
public:
    enum class Step {
        answered,  // the request was answered (response may be empty: an answer that holds nothing to use)
        silent,    // it was not answered
        ended,     // the watch ended the call, or no request could be made
    };

    UsmCall(const std::string& host, std::shared_ptr<const UsmSettings> settings, EngineMemory& engines,
            const SnmpClientOptions& options, RequestWatch* watch)
        : host_(host), settings_(std::move(settings)), engines_(engines), options_(options), watch_(watch),
          session_(host, *settings_, options)
    {
    }

    // Sends the request makeRequest makes (after a probe where needed) and
    // waits for its answer. Throws SnmpSecurityError when the agent refuses
    // the user, once the watch has been told the request was answered.
    Step ask(const std::function<netsnmp_pdu*()>& makeRequest, PduPtr& response)
    {
        response.reset();
        if (!session_.open())
            return Step::ended;
        while (true) {
            if (!session_.hasEngine()) {
                if (auto known = engines_.engineOf(host_)) {
                    session_.useEngine(*known);
                } else {
                    Exchange probe = session_.exchange(UsmSession::probe());
                    if (probe.sends == 0)
                        return Step::ended;
                    if (!tell(probe))
                        return Step::ended;
                    if (!probe.answered())
                        return Step::silent;
                    if (probe.reportEngine.empty())
                        refuse(UsmFailure::unknownEngineId);
                    engines_.remember(host_, probe.reportEngine);
                    session_.useEngine(probe.reportEngine);
                    learned_ = true;
                    continue;
                }
            }
            Exchange answer = session_.exchange(makeRequest());
            if (answer.sends == 0)
                return Step::ended;
            const bool proceed = tell(answer);
            if (answer.reported) {
                const auto failure = usmFailureOfReport(answer.report);
                if (failure == UsmFailure::unknownEngineId && !learned_) {
                    // The engine ID known from before is no longer the
                    // agent's: it is discovered once more.
                    engines_.forget(host_);
                    session_.useEngine({});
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
                // The next call finds the engine ID afresh; this one goes on
                // with the one it has.
                engines_.forget(host_);
                if (!proceed)
                    return Step::ended;
                if (learned_ && !checkedPrivacy_ && settings_->user().level == SecurityLevel::authPriv) {
                    // An agent that cannot decrypt a request (a wrong privacy
                    // passphrase) drops it without a report. It has just
                    // answered the discovery: one authNoPriv request of the
                    // same user that it answers shows that it is there and
                    // takes the user and its authentication passphrase.
                    checkedPrivacy_ = true;
                    netsnmp_pdu* check = makeRequest();
                    if (check != nullptr)
                        check->securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV;
                    Exchange checked = session_.exchange(check);
                    if (checked.sends == 0)
                        return Step::ended;
                    const bool goOn = tell(checked);
                    if (checked.response)
                        refuse(UsmFailure::wrongPrivPassphrase);
                    if (!goOn)
                        return Step::ended;
                }
                return Step::silent;
            }
            response = std::move(answer.response);
            return proceed ? Step::answered : Step::ended;
        }
    }

private:
    // Tells the watch of every datagram the exchange sent: the ones the
    // library sent again were answered (by a time window report), the last as
    // it went. False when the watch ends the call.
    bool tell(const Exchange& exchange)
    {
        if (options_.pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.pauseMs));
        bool proceed = true;
        for (int i = 0; i < exchange.sends && watch_ != nullptr; ++i) {
            const bool last = i + 1 == exchange.sends;
            if (!watch_->proceed(last ? exchange.answered() : true))
                proceed = false;
        }
        return proceed;
    }

    [[noreturn]] void refuse(UsmFailure failure)
    {
        throw SnmpSecurityError(failure, settings_->user().name, settings_->user().level);
    }

    const std::string& host_;
    std::shared_ptr<const UsmSettings> settings_;
    EngineMemory& engines_;
    const SnmpClientOptions& options_;
    RequestWatch* watch_;
    UsmSession session_;
    bool learned_ = false;         // the engine ID was discovered by this call
    bool checkedPrivacy_ = false;  // the authNoPriv request after a silence was sent
};


class NetSnmpClient final : public SnmpClient {
public:
    explicit NetSnmpClient(SnmpClientOptions options) : options_(options), hosts_(options_) {}

    std::string getValue(const std::string& host, const SnmpSecurity& security, const std::string& oidText,
                         RequestWatch* watch) override
    {
        const auto name = ParseOid(oidText);
        if (!name)
            return {};
        if (security.isUsm())
            return getValueUsm(host, security.user(), *name, watch);
        const std::string& community = security.community();
        Session session(host, community, SNMP_VERSION_1, options_);
        if (!session.open())
            return {};
        netsnmp_pdu* pdu = makeRequest(SNMP_MSG_GET, *name, 0);
        if (pdu == nullptr)
            return {};
        PduPtr response = session.exchange(pdu);
        pause();
        if (watch != nullptr)
            watch->proceed(response != nullptr);  // one request: nothing more to end
        if (response) {
            for (auto* var = response->variables; var != nullptr; var = var->next_variable)
                if (sameOid(*var, *name))
                    return SnmpValueText(*var);
        }
        return {};
    }

    // The walk asks for the next instances from the last one it has, each
    // request sent again while unanswered, up to walkResends times. A host
    // not yet known to take GetBulk is asked in both versions on the walk's
    // first request (GetBulk, then GetNext on the re-send, ...): an agent
    // that speaks version 1 only does not answer version 2c at all. An agent
    // that answers GetBulk with an error is walked on with GetNext; one
    // that answers tooBig is asked for half as many instances.
    std::vector<std::string> walkLines(const std::string& host, const SnmpSecurity& security,
                                       const std::string& baseOid, RequestWatch* watch) override
    {
        std::vector<std::string> lines;
        const auto base = ParseOid(baseOid);
        if (!base)
            return lines;
        if (security.isUsm())
            return walkLinesUsm(host, security.user(), *base, watch);
        const std::string& community = security.community();
        HostWay way = hosts_.wayFor(host);
        std::optional<Session> plainSession, bulkSession;
        auto sessionFor = [&](bool bulk) -> Session& {
            auto& session = bulk ? bulkSession : plainSession;
            if (!session)
                session.emplace(host, community, bulk ? SNMP_VERSION_2c : SNMP_VERSION_1, options_);
            return *session;
        };

        std::vector<oid> current = *base;
        // Takes one instance of an answer: false when the walk ends at it.
        auto take = [&](const netsnmp_variable_list& var) {
            // An exception, leaving the subtree, or an answer that does not
            // move past the requested OID (which would repeat forever) ends it.
            if (isException(var) || !insideSubtree(var.name, var.name_length, *base) ||
                snmp_oid_compare(var.name, var.name_length, current.data(), current.size()) <= 0)
                return false;
            current.assign(var.name, var.name + var.name_length);
            std::string value = SnmpValueText(var);
            if (!value.empty())
                lines.push_back(OidText(current.data(), current.size()) + "=" + value);
            return true;
        };

        bool answeredBefore = false;
        while (true) {
            const bool probing = way.bulk && !way.confirmed && !answeredBefore;
            PduPtr response;
            bool bulkAnswer = false;
            for (int attempt = 0;; ++attempt) {
                const bool bulk = way.bulk && !(probing && attempt % 2 == 1);
                Session& session = sessionFor(bulk);
                if (!session.open())
                    return lines;
                netsnmp_pdu* pdu = makeRequest(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT, current,
                                               way.maxRepetitions);
                if (pdu == nullptr)
                    return lines;
                response = session.exchange(pdu);
                pause();
                // A watch that ends the walk ends it here, answered or not.
                if (watch != nullptr && !watch->proceed(response != nullptr))
                    return lines;
                if (response) {
                    bulkAnswer = bulk;
                    break;
                }
                if (attempt >= options_.walkResends) {
                    // No answer after the re-sends: the walk ends. An agent
                    // that took GetBulk before and now answers nothing is
                    // asked both ways by the next walk.
                    if (way.confirmed && !answeredBefore)
                        hosts_.forget(host);
                    return lines;
                }
            }
            answeredBefore = true;

            if (!bulkAnswer) {
                if (way.bulk) {
                    // GetNext was answered where GetBulk was not.
                    way.bulk = false;
                    hosts_.tookPlain(host);
                }
                if (response->variables == nullptr || !take(*response->variables))
                    return lines;
                continue;
            }
            if (response->errstat == SNMP_ERR_TOOBIG && way.maxRepetitions > 1) {
                way.maxRepetitions /= 2;
                hosts_.tookBulk(host, way.maxRepetitions);
                continue;
            }
            if (response->errstat != SNMP_ERR_NOERROR) {
                way.bulk = false;
                hosts_.tookPlain(host);
                continue;  // the same instance asked again with GetNext
            }
            if (!way.confirmed) {
                way.confirmed = true;
                hosts_.tookBulk(host, way.maxRepetitions);
            }
            if (response->variables == nullptr)
                return lines;
            for (auto* var = response->variables; var != nullptr; var = var->next_variable)
                if (!take(*var))
                    return lines;
        }
    }

private:
    // One Get for the user (after the engine ID discovery where needed), no
    // re-send.
    std::string getValueUsm(const std::string& host, const UsmUser& user, const std::vector<oid>& name,
                            RequestWatch* watch)
    {
        UsmCall call(host, usmSettings_.settingsFor(user), engines_, options_, watch);
        PduPtr response;
        if (call.ask([&] { return makeRequest(SNMP_MSG_GET, name, 0); }, response) != UsmCall::Step::answered ||
            !response || response->errstat != SNMP_ERR_NOERROR)
            return {};
        for (auto* var = response->variables; var != nullptr; var = var->next_variable)
            if (sameOid(*var, name))
                return SnmpValueText(*var);
        return {};
    }

    // The walk for a user: GetBulk (GetNext when maxRepetitions is 0), each
    // request sent again while unanswered, up to walkResends times; half as
    // many instances after a tooBig; ended by any other error, as by an
    // exception, leaving the subtree or not advancing.
    std::vector<std::string> walkLinesUsm(const std::string& host, const UsmUser& user, const std::vector<oid>& base,
                                          RequestWatch* watch)
    {
        std::vector<std::string> lines;
        UsmCall call(host, usmSettings_.settingsFor(user), engines_, options_, watch);
        const bool bulk = options_.maxRepetitions > 0;
        int maxRepetitions = options_.maxRepetitions;
        std::vector<oid> current = base;
        while (true) {
            PduPtr response;
            for (int attempt = 0;; ++attempt) {
                const auto step = call.ask(
                    [&] { return makeRequest(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT, current, maxRepetitions); },
                    response);
                if (step == UsmCall::Step::answered)
                    break;
                if (step == UsmCall::Step::ended || attempt >= options_.walkResends)
                    return lines;
            }
            if (!response)
                return lines;
            if (bulk && response->errstat == SNMP_ERR_TOOBIG && maxRepetitions > 1) {
                maxRepetitions /= 2;
                continue;
            }
            if (response->errstat != SNMP_ERR_NOERROR || response->variables == nullptr)
                return lines;
            for (auto* var = response->variables; var != nullptr; var = var->next_variable) {
                if (isException(*var) || !insideSubtree(var->name, var->name_length, base) ||
                    snmp_oid_compare(var->name, var->name_length, current.data(), current.size()) <= 0)
                    return lines;
                current.assign(var->name, var->name + var->name_length);
                std::string value = SnmpValueText(*var);
                if (!value.empty())
                    lines.push_back(OidText(current.data(), current.size()) + "=" + value);
                if (!bulk)
                    break;
            }
        }
    }

    void pause() const
    {
        if (options_.pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.pauseMs));
    }

    const SnmpClientOptions options_;
    HostMemory hosts_;
    EngineMemory engines_;
    UsmSettingsCache usmSettings_;
};

}  // namespace

std::unique_ptr<SnmpClient> makeNetSnmpClient(SnmpClientOptions options)
{
    return std::make_unique<NetSnmpClient>(options);
}

}  // namespace tarnwick::snmp
