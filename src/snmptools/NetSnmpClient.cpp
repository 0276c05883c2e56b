#include "SnmpClient.h"
#include "NetSnmpLibrary.h"
#include "SnmpValueText.h"

#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarnwick::snmp {

namespace {

// One SNMP version 1 session to one agent, closed with the object.
class Session {
public:
    Session(const std::string& host, const std::string& community, const SnmpClientOptions& options)
    {
        netsnmp_session settings;
        snmp_sess_init(&settings);
        // Always UDP: a stored address cannot pick another transport.
        std::string peer = "udp:" + host + ":" + std::to_string(options.port);
        settings.peername = peer.data();
        settings.version = SNMP_VERSION_1;
        std::string communityCopy = community;
        settings.community = reinterpret_cast<u_char*>(communityCopy.data());
        settings.community_len = communityCopy.size();
        settings.timeout = static_cast<long>(options.timeoutMs) * 1000L;
        settings.retries = 0;
        handle_ = snmp_sess_open(&settings);  // copies peername and community
    }
    ~Session()
    {
        if (handle_ != nullptr)
            snmp_sess_close(handle_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool open() const { return handle_ != nullptr; }

    // Sends one request for name with a NULL value and waits for the answer,
    // sending the same request again up to resends times while none comes.
    // Each send is told to the watch (when there is one); when it says no,
    // ended is set and nothing more is sent. pause runs after each send. The
    // caller frees the answer with snmp_free_pdu; nullptr when none came or
    // it did not decode.
    template <class Pause>
    netsnmp_pdu* request(int command, const std::vector<oid>& name, int resends, RequestWatch* watch, Pause pause,
                         bool& ended)
    {
        ended = false;
        netsnmp_pdu* pdu = snmp_pdu_create(command);
        if (pdu == nullptr)
            return nullptr;
        snmp_add_null_var(pdu, name.data(), name.size());
        for (int attempt = 0;; ++attempt) {
            const bool last = attempt >= resends;
            // The library frees what it sends; a copy stays for a re-send.
            netsnmp_pdu* spare = last ? nullptr : snmp_clone_pdu(pdu);
            netsnmp_pdu* response = nullptr;
            const int status = snmp_sess_synch_response(handle_, pdu, &response);
            pdu = spare;
            pause();
            const bool answered = status == STAT_SUCCESS && response != nullptr;
            if (!answered && response != nullptr) {
                snmp_free_pdu(response);
                response = nullptr;
            }
            const bool goOn = watch == nullptr || watch->proceed(answered);
            ended = !goOn;
            if (answered || !goOn || pdu == nullptr) {
                if (pdu != nullptr)
                    snmp_free_pdu(pdu);
                return response;
            }
        }
    }

private:
    void* handle_ = nullptr;
};

struct PduDeleter {
    void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduDeleter>;

bool sameOid(const netsnmp_variable_list& var, const std::vector<oid>& name)
{
    return snmp_oid_compare(var.name, var.name_length, name.data(), name.size()) == 0;
}

// True when name lies strictly inside the subtree base (base.X...).
bool insideSubtree(const oid* name, std::size_t length, const std::vector<oid>& base)
{
    return length > base.size() && std::equal(base.begin(), base.end(), name);
}

class NetSnmpClient final : public SnmpClient {
public:
    explicit NetSnmpClient(SnmpClientOptions options) : options_(options) {}

    std::string getValue(const std::string& host, const std::string& community, const std::string& oidText,
                         RequestWatch* watch) override
    {
        const auto name = ParseOid(oidText);
        if (!name)
            return {};
        std::string value;
        {
            std::lock_guard lock(NetSnmpLibraryMutex());
            PrepareNetSnmpLibrary();
            Session session(host, community, options_);
            if (session.open()) {
                bool ended = false;
                PduPtr response(session.request(SNMP_MSG_GET, *name, 0, watch, [this] { pause(); }, ended));
                if (response) {
                    for (auto* var = response->variables; var != nullptr; var = var->next_variable) {
                        if (sameOid(*var, *name)) {
                            value = SnmpValueText(*var);
                            break;
                        }
                    }
                }
            }
        }
        return value;
    }

    std::vector<std::string> walkLines(const std::string& host, const std::string& community,
                                       const std::string& baseOid, RequestWatch* watch) override
    {
        std::vector<std::string> lines;
        const auto base = ParseOid(baseOid);
        if (!base)
            return lines;
        std::lock_guard lock(NetSnmpLibraryMutex());
        PrepareNetSnmpLibrary();
        Session session(host, community, options_);
        if (!session.open())
            return lines;
        std::vector<oid> current = *base;
        while (true) {
            bool ended = false;
            PduPtr response(
                session.request(SNMP_MSG_GETNEXT, current, options_.walkResends, watch, [this] { pause(); }, ended));
            // A watch that ends the walk, no answer after the re-sends, or an
            // answer without bindings: the walk ends here.
            if (ended || !response || response->variables == nullptr)
                break;
            const netsnmp_variable_list& var = *response->variables;
            // Leaving the subtree ends the walk; so does an answer that does
            // not move past the requested OID, which would repeat forever.
            if (!insideSubtree(var.name, var.name_length, *base))
                break;
            if (snmp_oid_compare(var.name, var.name_length, current.data(), current.size()) <= 0)
                break;
            current.assign(var.name, var.name + var.name_length);
            std::string value = SnmpValueText(var);
            if (!value.empty())
                lines.push_back(OidText(current.data(), current.size()) + "=" + value);
        }
        return lines;
    }

private:
    void pause() const
    {
        if (options_.pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.pauseMs));
    }

    SnmpClientOptions options_;
};

}  // namespace

std::unique_ptr<SnmpClient> makeNetSnmpClient(SnmpClientOptions options)
{
    return std::make_unique<NetSnmpClient>(options);
}

}  // namespace tarnwick::snmp
