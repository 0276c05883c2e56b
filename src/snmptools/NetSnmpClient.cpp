#include "SnmpClient.h"
#include "NetSnmpLibrary.h"
#include "SnmpValueText.h"
#include "UsmSession.h"
#include "UsmSettings.h"

#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::snmp {

namespace {

using Steady = std::chrono::steady_clock;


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


// The settings (master keys) of each user met, made once, under a digest
// of the user's settings (never the passphrases themselves); guarded by the
// library's lock, under which they are made. Settings not asked for during
// the last kUnusedFor are dropped (a user whose passphrase changed, a switch
// removed), which wipes their keys once no call holds them.
class UsmSettingsCache {
public:
    static constexpr std::chrono::minutes kUnusedFor{10};

    std::shared_ptr<const UsmSettings> settingsFor(const UsmUser& user)
    {
        std::vector<std::shared_ptr<const UsmSettings>> dropped;  // let go after the lock
        std::lock_guard lock(NetSnmpLibraryMutex());
        PrepareNetSnmpLibrary();
        const auto now = Steady::now();
        for (auto it = settings_.begin(); it != settings_.end();) {
            if (now - it->second.used >= kUnusedFor) {
                dropped.push_back(std::move(it->second.settings));
                it = settings_.erase(it);
            } else {
                ++it;
            }
        }
        Entry& entry = settings_[UsmSettings::fingerprint(user)];
        if (!entry.settings)
            entry.settings = std::make_shared<const UsmSettings>(user);
        entry.used = now;
        return entry.settings;
    }

private:
    struct Entry {
        std::shared_ptr<const UsmSettings> settings;
        Steady::time_point used;
    };
    std::map<std::string, Entry> settings_;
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
    // One Get for the user (after the engine ID discovery where needed),
    // sent again while unanswered, up to walkResends times, as a walk's
    // requests are: a lost answer is no refusal.
    std::string getValueUsm(const std::string& host, const UsmUser& user, const std::vector<oid>& name,
                            RequestWatch* watch)
    {
        UsmCall call(host, "udp:" + host + ":" + std::to_string(options_.port), usmSettings_.settingsFor(user), engines_,
                     options_.timeoutMs, options_.pauseMs, watch);
        PduPtr response;
        for (int attempt = 0;; ++attempt) {
            const auto step = call.ask([&] { return makeRequest(SNMP_MSG_GET, name, 0); }, response,
                                       attempt >= options_.walkResends);
            if (step == UsmCall::Step::answered)
                break;
            if (step == UsmCall::Step::ended || attempt >= options_.walkResends)
                return {};
        }
        if (!response || response->errstat != SNMP_ERR_NOERROR)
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
        UsmCall call(host, "udp:" + host + ":" + std::to_string(options_.port), usmSettings_.settingsFor(user), engines_,
                     options_.timeoutMs, options_.pauseMs, watch);
        const bool bulk = options_.maxRepetitions > 0;
        int maxRepetitions = options_.maxRepetitions;
        std::vector<oid> current = base;
        while (true) {
            PduPtr response;
            for (int attempt = 0;; ++attempt) {
                const auto step = call.ask(
                    [&] { return makeRequest(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT, current, maxRepetitions); },
                    response, attempt >= options_.walkResends);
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
