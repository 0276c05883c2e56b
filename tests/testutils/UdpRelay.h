#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testutils {

// A UDP relay between SNMP clients and an agent: it listens on
// listenAddress:161 and passes every datagram on to agentAddress:161 and
// every answer back, except the answers the test tells it to drop. Requests
// can be looked at as they pass (to act at a chosen moment of a poll).
class UdpRelay {
public:
    // Throws std::runtime_error when it cannot bind its address.
    UdpRelay(std::string listenAddress, std::string agentAddress);
    ~UdpRelay();  // stops its thread
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // Drops the next `count` answers whose bytes contain `pattern`; with
    // version1Only, only answers of SNMP version 1 (the gets, and the walks
    // of an agent that does not take GetBulk; not the version 2c ones).
    void dropAnswers(const std::string& pattern, int count, bool version1Only = false);
    // Drops every answer from now on (true) or none (false).
    void dropAllAnswers(bool drop);
    // Drops the answers with these numbers, counted from 1 from this call on
    // (every answer of the agent counts, reports too): an encrypted answer
    // shows no pattern.
    void dropAnswerNumbers(std::vector<int> numbers);
    // Answers every version 2c GetBulk request itself, with errorStatus
    // (5: genErr) and the request's names, instead of passing it on (0: no
    // more). Other requests pass on as before.
    void answerBulkWithError(int errorStatus);
    // Called on the relay's thread with each request before it is passed on.
    void onRequest(std::function<void(const std::string& packet)> hook);

    int droppedAnswers() const { return dropped_.load(); }
    int passedRequests() const { return requests_.load(); }
    // Answers that came from the agent so far, dropped or passed.
    int answersSeen() const { return answers_.load(); }
    // GetBulk requests that came so far (passed on or answered by the relay).
    int bulkRequests() const { return bulkRequests_.load(); }

private:
    struct Client;
    void run();
    bool shouldDrop(const std::string& answer);

    std::string listenAddress_;
    std::string agentAddress_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::mutex mutex_;
    struct DropRule {
        std::string pattern;
        int count;
        bool version1Only;
    };
    std::vector<DropRule> dropRules_;
    bool dropAll_ = false;
    std::vector<int> dropNumbers_;
    int numberedFrom_ = 0;  // answers_ when dropNumbers_ was set
    int bulkError_ = 0;
    std::function<void(const std::string&)> hook_;
    std::atomic<int> dropped_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> answers_{0};
    std::atomic<int> bulkRequests_{0};
    std::thread thread_;
};

// The response to a version 2c GetBulk request with errorStatus and an
// error index of 1, the request's names as they came; empty when packet is
// no such request.
std::string bulkErrorAnswer(const std::string& packet, int errorStatus);

// True when packet is an SNMP version 1 message.
bool isSnmpVersion1(const std::string& packet);

// The BER content bytes of a dotted OID ("1.3.6.1.2.1.17.4.3.1.2.0.26"): a
// pattern that an answer carrying that OID, or one below it, contains.
std::string berOidBytes(const std::string& dotted);

}  // namespace tarnwick::testutils
