#pragma once

#include "AlertMail.h"
#include "Credentials.h"
#include "Database.h"
#include "EnforcementRules.h"
#include "ServiceWorker.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::mail {
class MailOutage;
class MailOutbox;
}  // namespace tarnwick::mail

namespace tarnwick::service {

class EnforcementMemory;
class SetQueue;

// What the two enforcement workers share: the policy row and the mail
// settings row read at creation, the exception-port rule, the shut of a
// port and the alert mail.
class EnforcementWorker : public ServiceWorker {
protected:
    EnforcementWorker(const WorkerContext& context, mail::MailOutbox& outbox, std::string folder, std::string switchIp);

    // Run on the tick's thread at creation, so the worker reads the database at that moment.
    void openPolicy(std::string_view sql);
    void openMailSettings();
    store::Database& database() { return *db_; }

    // The policy row's column; a missing row reads as empty text and false flags.
    std::string policyText(std::string_view column) const;
    bool policyFlag(std::string_view column) const;
    // A threshold column as a whole number from 0 up; empty when it is
    // negative, beyond the 64-bit range, not a number or missing.
    std::optional<std::int64_t> policyThreshold(std::string_view column) const;

    bool isException(const std::string& portInt) const;

    // A port row without a bridge port number (a VLAN interface, a bundle, the
    // switch's own interface) is no switch port: the policies pass it over,
    // with one journal line the first time.
    bool notASwitchPort(const std::string& portId, const std::string& portInt);
    // A port behind which another registered switch's bridge address was
    // learned is an uplink, never shut: one journal line per tick.
    bool isUplink(const std::string& portId, const std::string& portInt);

    // Queues the set of ifAdminStatus 2 for the interface, without waiting
    // for it. Just before it is sent, its cause is checked against the
    // registry and the policy as they stand then (a set that no longer stands
    // is not sent, with a journal line), and the shut is recorded; the
    // blocked flag is set once the switch has taken the set (else the next
    // port poll sets it when it finds the port down); a set that fails is
    // logged and tried again at the next tick while its cause (why) stands.
    // mac is the MAC address the port is shut for; a shut for a rate has no
    // MAC address and carries the rates read in this tick, which are checked
    // against the thresholds as they stand when the set is sent. A shut of a
    // port that is under way already is not queued twice.
    void shutPort(const std::string& portId, const std::string& portInt, const std::string& why,
                  const std::string& mac, std::optional<PortRates> rates = std::nullopt);
    // The switch holds the port down (ifAdminStatus 2 at this poll): no new
    // set. Where the service shut it, the shut stands for mac too, so that a
    // re-enable lets that device in as well.
    void keepShutFor(const std::string& portId, const std::string& portInt, const std::string& mac);

    // Puts one alert into the outbox, for the settings row read at creation,
    // and returns at once: nothing when mail_server is empty; skipped (and
    // logged once) when the mail server could not be reached earlier in this
    // tick. Settings that make no mail (a port that is no number, a sender or
    // recipient that is no address) are logged; nothing here throws, so a
    // mail never stops a shut.
    void SendAlertMail(const mail::AlertText& alert, const std::string& portId, const std::string& portInt);

    const std::string& switchIp() const { return switchIp_; }
    void journal(const std::string& portId, const std::string& portInt, const std::string& what);
    // A journal line about the worker's switch as a whole.
    void journal(const std::string& what);
    EnforcementMemory& memory() { return *memory_; }

private:
    std::shared_ptr<store::Database> db_;
    snmp::ToolRunner& tools_;
    ServiceLog& log_;
    Clock& clock_;
    std::shared_ptr<mail::MailOutage> outage_;
    std::shared_ptr<EnforcementMemory> memory_;
    SetQueue* sets_;
    mail::MailOutbox& outbox_;
    store::Credentials credentials_;
    std::string folder_;
    std::string switchIp_;
    std::optional<store::Row> policy_;
    std::optional<store::Row> mailSettings_;
};

}  // namespace tarnwick::service
