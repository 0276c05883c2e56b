#pragma once

#include "AlertMail.h"
#include "Credentials.h"
#include "Database.h"
#include "ServiceWorker.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::service {

class MailOutage;
class MailOutbox;

// What the two enforcement workers share: the policy row and the mail
// settings row read at creation, the exception-port rule, the shut of a
// port and the alert mail.
class EnforcementWorker : public ServiceWorker {
protected:
    EnforcementWorker(const WorkerContext& context, MailOutbox& outbox, std::string folder, std::string switchIp);

    // Run on the tick's thread at creation, so the worker reads the database at that moment.
    void openPolicy(std::string_view sql);
    void openMailSettings();
    store::Database& database() { return *db_; }

    // The policy row's column; a missing row reads as empty text and false flags.
    std::string policyText(std::string_view column) const;
    bool policyFlag(std::string_view column) const;
    std::int64_t policyInteger(std::string_view column) const;

    bool isException(const std::string& portInt) const;

    // Runs the set tool with ifAdminStatus 2 for the interface and the write
    // community, without waiting for it, then sets the port's blocked flag.
    // Logs the action with why.
    void shutPort(const std::string& portId, const std::string& portInt, const std::string& why);

    // Puts one alert into the outbox, for the settings row read at creation,
    // and returns at once: nothing when mail_server is empty; skipped (and
    // logged once) when the mail server could not be reached earlier in this
    // tick. Settings that make no mail (a port that is no number, a sender or
    // recipient that is no address) are logged; nothing here throws, so a
    // mail never stops a shut.
    void SendAlertMail(const AlertText& alert, const std::string& portId, const std::string& portInt);

    const std::string& switchIp() const { return switchIp_; }
    void journal(const std::string& portId, const std::string& portInt, const std::string& what);

private:
    std::shared_ptr<store::Database> db_;
    snmp::ToolRunner& tools_;
    ServiceLog& log_;
    Clock& clock_;
    std::shared_ptr<MailOutage> outage_;
    MailOutbox& outbox_;
    store::Credentials credentials_;
    std::string folder_;
    std::string switchIp_;
    std::optional<store::Row> policy_;
    std::optional<store::Row> mailSettings_;
};

}  // namespace tarnwick::service
