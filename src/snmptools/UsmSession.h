#pragma once

#include "SnmpClient.h"
#include "UsmSettings.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::snmp {

struct PduDeleter {
    void operator()(netsnmp_pdu* pdu) const
    {
        if (pdu != nullptr)
            snmp_free_pdu(pdu);
    }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduDeleter>;

// The engine ID of each host's agent, as learned: each call does not
// discover it again. Forgotten when the host stops answering or reports the
// engine ID unknown (a switch replaced at the same address). Safe for many
// threads.
class EngineMemory {
public:
    std::optional<std::vector<u_char>> engineOf(const std::string& host);
    void remember(const std::string& host, const std::vector<u_char>& engine);
    void forget(const std::string& host);

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<u_char>> engines_;
};

class UsmSession;
struct Exchange;

// The requests of one call for an SNMPv3 user to one agent, over one session
// of its own: the engine ID discovery where the host's is not known, then the
// call's own requests. No wait on the network holds NetSnmpLibraryMutex();
// every library call takes it.
class UsmCall {
public:
    enum class Step {
        answered,  // the request was answered (response may be empty: an answer that holds nothing to use)
        silent,    // it was not answered
        ended,     // the watch ended the call, or no request could be made
    };

    // host: the key of the engine memory; peer: the library's address of
    // the agent ("udp:10.0.0.1:161"). Each request waits timeoutMs for its
    // answer and pauseMs after it; the watch (may be null) is told of each.
    UsmCall(const std::string& host, const std::string& peer, std::shared_ptr<const UsmSettings> settings,
            EngineMemory& engines, int timeoutMs, int pauseMs, RequestWatch* watch);
    ~UsmCall();
    UsmCall(const UsmCall&) = delete;
    UsmCall& operator=(const UsmCall&) = delete;

    // Sends the request makeRequest makes (after a discovery where needed)
    // and waits for its answer; no re-send. Throws SnmpSecurityError when the
    // agent refuses the user, once the watch has been told the request was
    // answered: by its report; or, for a wrong privacy passphrase, which the
    // agent drops without a report, by an authNoPriv request of the same user
    // that it answers after an authPriv one went unanswered right after the
    // discovery. A report that the engine ID is unknown makes the call
    // discover it once more; still unknown after that, it is refused.
    Step ask(const std::function<netsnmp_pdu*()>& makeRequest, PduPtr& response);

private:
    bool tell(const Exchange& exchange);
    [[noreturn]] void refuse(UsmFailure failure);

    std::string host_;
    std::shared_ptr<const UsmSettings> settings_;
    EngineMemory& engines_;
    int pauseMs_;
    RequestWatch* watch_;
    std::unique_ptr<UsmSession> session_;
    bool learned_ = false;         // the engine ID was discovered by this call
    bool checkedPrivacy_ = false;  // the authNoPriv request after a silence was sent
};

}  // namespace tarnwick::snmp
