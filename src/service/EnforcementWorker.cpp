#include "EnforcementWorker.h"

#include "EnforcementRules.h"
#include "MailOutage.h"
#include "MailOutbox.h"
#include "ServiceSeams.h"
#include "ToolRunner.h"

namespace tarnwick::service {

EnforcementWorker::EnforcementWorker(const WorkerContext& context, MailOutbox& outbox, std::string folder,
                                     std::string switchIp)
    : db_(context.database),
      tools_(context.tools),
      log_(context.log),
      clock_(context.clock),
      outage_(context.mailOutage),
      outbox_(outbox),
      credentials_(context.exeFolder + std::string(store::kCredentialKeyFile)),
      folder_(std::move(folder)),
      switchIp_(std::move(switchIp))
{
}

void EnforcementWorker::openPolicy(std::string_view sql) { policy_ = db_->queryOne(sql, {{":ip", switchIp_}}); }

void EnforcementWorker::openMailSettings() { mailSettings_ = db_->queryOne(EnforcementStatements::mailSettings); }

std::string EnforcementWorker::policyText(std::string_view column) const
{
    return policy_ ? policy_->text(column) : std::string();
}

bool EnforcementWorker::policyFlag(std::string_view column) const { return policy_ && policy_->flag(column); }

std::int64_t EnforcementWorker::policyInteger(std::string_view column) const
{
    return policy_ ? policy_->integer(column) : 0;
}

bool EnforcementWorker::isException(const std::string& portInt) const
{
    return isExceptionPort(policyText("switch_export"), portInt);
}

void EnforcementWorker::journal(const std::string& portId, const std::string& portInt, const std::string& what)
{
    log_.error("mvtarnwick: switch " + switchIp_ + ": interface " + portId + ", bridge port " + portInt + ": " +
               what);
}

void EnforcementWorker::shutPort(const std::string& portId, const std::string& portInt, const std::string& why)
{
    std::string community = credentials_.reveal(policyText("switch_snmpset"));
    tools_.set(folder_, community, policyText("switch_ip"), std::string(kIfAdminStatusOid) + portId, "integer", "2");
    journal(portId, portInt, "shut (ifAdminStatus 2 sent): " + why);
    db_->exec(EnforcementStatements::blockUpdate,
              {{":block", store::Flag{true}}, {":ip", switchIp_}, {":portid", portId}});
}

void EnforcementWorker::SendAlertMail(const AlertText& alert, const std::string& portId, const std::string& portInt)
{
    if (!mailSettings_)
        return;
    const store::Row& settings = *mailSettings_;
    const std::string host = settings.text("mail_server");
    if (host.empty())
        return;
    const std::string portText = settings.text("mail_port");
    const std::string where = "interface " + portId + ", bridge port " + portInt + ": ";
    if (outage_ && outage_->failed()) {
        if (outage_->firstSkip())
            journal(portId, portInt,
                    "alert mail skipped: the mail server " + host + ":" + portText +
                        " could not be reached earlier in this tick; the tick's later alert mails are skipped too");
        return;
    }
    QueuedMail queued;
    try {
        refuseLineBreaks(host, "mail server");
        queued.server.host = host;
        queued.server.port = parseMailPort(portText);
        queued.server.login = settings.flag("mail_isauth");
        queued.server.account = settings.text("mail_account");
        if (queued.server.login)
            queued.server.password = credentials_.reveal(settings.text("mail_pass"));
        queued.mail = alertMail({settings.text("mail_mailer"), splitRecipients(settings.text("mail_recever")), alert,
                                 clock_.now()});
    } catch (const std::exception& e) {
        journal(portId, portInt, std::string("alert mail failed: ") + e.what());
        return;
    }
    queued.journalPrefix = "mvtarnwick: switch " + switchIp_ + ": " + where;
    queued.outage = outage_;
    outbox_.put(std::move(queued));
}

}  // namespace tarnwick::service
