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
// discover it again. Forgotten when a request of the host stays unanswered
// after its re-sends or the host reports the engine ID unknown (a switch
// replaced at the same address). Safe for many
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
    // and waits for its answer; no re-send: the caller sends it again while
    // it is silent, lastTry on the last time. Throws SnmpSecurityError when
    // the agent refuses the user: by its report, once the watch has been told
    // the request was answered; or, for a wrong privacy passphrase, which the
    // agent drops without a report, only on evidence that a lost datagram
    // cannot give: the agent answered the discovery of this call and then an
    // authNoPriv request of the same user (sent once, after the first
    // silence), while the user's authPriv request stayed unanswered up to
    // its last try and no authPriv request of the call was ever answered. A
    // report that the engine ID is unknown makes the call discover it once
    // more; one that the request is outside the agent's time window makes it
    // drop what the library keeps of that engine's boots and time and try
    // once more. Refused again after that, the user is refused. An engine ID
    // whose last try went unanswered is forgotten: the next call discovers.
    Step ask(const std::function<netsnmp_pdu*()>& makeRequest, PduPtr& response, bool lastTry);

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
    bool privacyCheckAnswered_ = false;  // ... and answered
    bool privacyShown_ = false;    // a request at the user's own level was answered
    bool retimed_ = false;         // the engine's boots and time were dropped once
};

}  // namespace tarnwick::snmp
