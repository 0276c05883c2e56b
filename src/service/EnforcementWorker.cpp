/*
 * Carries out a switch's policy: it reads the policy row and mail settings, passes over ports that
 * must stay up, shuts a port through SNMP and hands alert mails to the outbox. The openPolicy and
 * openMailSettings calls come first, since the readers and SendAlertMail work on the rows these
 * keep. shutPort claims the port in the shared memory, then queues a job that checks the cause
 * again, records the shut, sends the set and writes the result. Failures in those steps are
 * journaled instead of being thrown to the caller.
 */
#include "EnforcementWorker.h"

#include "EnforcementMemory.h"
#include "EnforcementRules.h"
#include "MailOutage.h"
#include "MailOutbox.h"
#include "ServiceSeams.h"
#include "SetQueue.h"
#include "SwitchSecurity.h"
#include "TextField.h"
#include "ToolRunner.h"

#include <cmath>
#include <exception>
#include <set>

namespace tarnwick::service {

// Without a shared memory in the context the worker gets one of its own, so memory_ is never null,
// but claims and once-only notes then do not reach other workers. The set queue and the mail
// outage may be null and are tested where they are used.
EnforcementWorker::EnforcementWorker(const WorkerContext& context, mail::MailOutbox& outbox, std::string folder,
                                     std::string switchIp)
    : db_(context.database),
      tools_(context.tools),
      log_(context.log),
      clock_(context.clock),
      outage_(context.mailOutage),
      memory_(context.enforcement ? context.enforcement : std::make_shared<EnforcementMemory>()),
      sets_(context.sets),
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
    // Without a policy row the text is empty, the flags are false and the thresholds are missing,
    // so an unregistered switch reads as having its policies off.
    return policy_ ? policy_->text(column) : std::string();
}

bool EnforcementWorker::policyFlag(std::string_view column) const { return policy_ && policy_->flag(column); }

namespace {

// A threshold column as a whole number from 0 up; empty when it is negative,
// beyond the 64-bit range, not a number or missing.
std::optional<std::int64_t> thresholdOf(const store::Row& policy, std::string_view column)
{
    // The column may hold an integer, a real or text, and each is tried in turn. Null matches none
    // of them and falls through to the empty result, which callers must keep apart from a
    // threshold of 0.
    const store::Value& value = policy.value(column);
    if (const auto* whole = std::get_if<std::int64_t>(&value))
        return *whole >= 0 ? std::optional<std::int64_t>(*whole) : std::nullopt;
    // A threshold of 1500.7 becomes 1500: a rate of 1501 is over both and a rate of 1500 over
    // neither. The range test must come before the cast, which is undefined for a double that does
    // not fit.
    if (const auto* real = std::get_if<double>(&value)) {
        // 2^63 is the first double beyond the range; a fraction is cut off,
        // which compares the same against whole rates.
        if (std::isfinite(*real) && *real >= 0 && *real < 9223372036854775808.0)
            return static_cast<std::int64_t>(std::floor(*real));
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        try {
            std::int64_t whole = parseRate(*text);
            return whole >= 0 ? std::optional<std::int64_t>(whole) : std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> EnforcementWorker::policyThreshold(std::string_view column) const
{
    return policy_ ? thresholdOf(*policy_, column) : std::nullopt;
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

void EnforcementWorker::journal(const std::string& what) { log_.error("mvtarnwick: switch " + switchIp_ + ": " + what); }

namespace {

std::string portLine(const std::string& switchIp, const std::string& portId, const std::string& portInt,
                     const std::string& what)
{
    return "mvtarnwick: switch " + switchIp + ": interface " + portId + ", bridge port " + portInt + ": " + what;
}

}  // namespace

bool EnforcementWorker::notASwitchPort(const std::string& portId, const std::string& portInt)
{
    // A port that has its number again is forgotten here, so losing the number later is journaled
    // once more. While the number stays missing, firstPassOver keeps the line from being repeated
    // at later ticks.
    if (!portInt.empty()) {
        memory_->forgetPassOver(switchIp_, portId);
        return false;
    }
    if (memory_->firstPassOver(switchIp_, portId))
        journal(portId, portInt,
                "passed over: no bridge port number, so not a switch port; never shut, flagged or mailed");
    return true;
}

bool EnforcementWorker::isUplink(const std::string& portId, const std::string& portInt)
{
    // The answer comes from the uplinks last stored for the switch. The tick note limits the
    // journal line alone: the port counts as an uplink at each call.
    std::optional<std::string> behind = memory_->uplinkTo(switchIp_, portId);
    if (!behind)
        return false;
    if (memory_->firstUplinkPassThisTick(switchIp_, portId))
        journal(portId, portInt,
                "left up: uplink to the registered switch " + *behind +
                    " (its bridge address is learned behind this port); never shut");
    return true;
}

void EnforcementWorker::keepShutFor(const std::string& portId, const std::string& portInt, const std::string& mac)
{
    // The statement adds a row only where the port already has a SHUT row and has none for this
    // address in whatever state, so repeating the call is harmless. A database error is journaled
    // and the port stays as it is.
    try {
        db_->exec(ShutRecordStatements::addToShut, {{":ip", switchIp_}, {":portid", portId}, {":mac", mac}});
    } catch (const std::exception& e) {
        journal(portId, portInt,
                "the shut record for MAC address " + mac + " could not be written: " + std::string(e.what()));
    }
}

namespace {

// Why a queued shut no longer stands, as the registry and the policy read
// now; empty text when it stands. macs: the addresses the shut is asked for,
// the allowed ones taken out.
std::string staleCause(store::Database& db, EnforcementMemory& memory, const std::string& ip, const std::string& portId,
                       const std::string& portInt, const std::optional<PortRates>& rates, std::set<std::string>& macs,
                       std::optional<store::Row>& policy)
{
    // Rates mark a traffic shut and their absence an unlisted-MAC shut; this picks the policy
    // query, the flag and the checks below.
    const bool byRate = rates.has_value();
    // The row goes back through the policy parameter, because the job needs it afterwards for the
    // credentials and the switch address. An empty result from this function therefore means that
    // policy is set.
    policy = db.queryOne(byRate ? EnforcementStatements::trafficPolicy : EnforcementStatements::macPolicy,
                         {{":ip", ip}});
    if (!policy)
        return "no switch is registered at this address any more";
    if (!policy->flag(byRate ? "switch_isfport" : "switch_isport"))
        return std::string("the ") + (byRate ? "traffic" : "unlisted-MAC") + " policy no longer shuts ports";
    if (isExceptionPort(policy->text("switch_export"), portInt))
        return "bridge port " + portInt + " is an exception port now";
    if (byRate) {
        const std::optional<std::int64_t> rxLimit = thresholdOf(*policy, "switch_rx");
        const std::optional<std::int64_t> txLimit = thresholdOf(*policy, "switch_tx");
        if (!rxLimit || !txLimit)
            return "the thresholds RX \"" + policy->text("switch_rx") + "\" / TX \"" + policy->text("switch_tx") +
                   "\" are not both whole numbers now, which turns the traffic policy off";
        // The rates are those the shut was asked with, while the limits are read afresh. A receive
        // rate of 900 was over a limit of 800, but if the limit is now 1000 and the transmit rate
        // is within its own, the shut is dropped.
        if (!isOverThreshold(*rates, *rxLimit, *txLimit))
            return "the rates are no longer over the thresholds, RX " + std::to_string(*rxLimit) + " / TX " +
                   std::to_string(*txLimit) + " Byte/s now";
    }
    // The set addresses the interface index while the exceptions name bridge ports, so a changed
    // pairing would make the exception check above speak for another port.
    auto port = db.queryOne(EnforcementStatements::portBridgePort, {{":ip", ip}, {":portid", portId}});
    if (!port || port->text("sww_port_int") != portInt)
        return "the interface is no longer bridge port " + portInt;
    if (auto behind = memory.uplinkTo(ip, portId))
        return "it is the uplink to the registered switch " + *behind + " now";
    if (!byRate) {
        // erase returns the next element, so the iterator is advanced by hand only when the
        // address stays. With two addresses of which one is now allowed, the shut still stands for
        // the other.
        for (auto mac = macs.begin(); mac != macs.end();) {
            if (db.queryOne(EnforcementStatements::macAllowed,
                            {{":switchip", ip}, {":mac", *mac}, {":isjoin", store::Flag{true}}}))
                mac = macs.erase(mac);
            else
                ++mac;
        }
        if (macs.empty())
            return "the MAC address is on the allowed list now";
    }
    return {};
}

}  // namespace

void EnforcementWorker::shutPort(const std::string& portId, const std::string& portInt, const std::string& why,
                                 const std::string& mac, std::optional<PortRates> rates)
{
    // beginShut claims the port, so that two causes do not send two sets. From here on endShut has
    // to be reached on each path, or the port could not be shut again by this process.
    if (!memory_->beginShut(switchIp_, portId, mac))
        return;  // the set queued or running for this port stands for this cause too
    // The worker itself is not captured, so the job does not depend on its lifetime. The tool
    // runner and the log are held by reference and must outlive the job; the strings and the rates
    // are its own copies.
    auto job = [db = db_, &tools = tools_, &log = log_, memory = memory_, folder = folder_,
                credentials = credentials_, ip = switchIp_, portId, portInt, why, rates] {
        // The port's shut is under way until its records are written.
        struct Ended {
            // Releases the port on the early returns and when an exception leaves the job. It
            // refers to the job's captured values, which live as long as the call does.
            EnforcementMemory& memory;
            const std::string& ip;
            const std::string& portId;
            bool early = true;
            ~Ended()
            {
                if (early)
                    memory.endShut(ip, portId);
            }
        } ended{*memory, ip, portId};

        // Just before it is sent, the shut's cause is checked against the
        // registry and the policy as they stand.
        std::set<std::string> macs = memory->pendingMacs(ip, portId);
        std::optional<store::Row> policy;
        // The write community, or the switch's SNMPv3 write user (its read user when it has none).
        std::optional<snmp::SnmpSecurity> security;
        try {
            // macs is a snapshot that staleCause may shorten, while the memory keeps collecting
            // addresses. Those that arrive from now on are picked up by endShut after the set.
            if (std::string stale = staleCause(*db, *memory, ip, portId, portInt, rates, macs, policy);
                !stale.empty()) {
                log.error(portLine(ip, portId, portInt, "shut not sent: " + stale + " (" + why + ")"));
                return;
            }
            security = store::writeSecurity(*db, credentials, *policy);
            // Recorded before it is sent: a switch that takes the set is
            // known to hold the port down for us, whatever becomes of the answer.
            if (rates)
                macs.insert(std::string());
            // The rows are written together or not at all, and a failure stops the shut before the
            // switch is touched. A rate shut adds the empty address as its own row. The statement
            // skips an address that already has a SENT or SHUT row, so a retry makes no
            // duplicates.
            db->transaction([&] {
                for (const auto& recorded : macs)
                    db->exec(ShutRecordStatements::recordSent, {{":ip", ip}, {":portid", portId}, {":mac", recorded}});
            });
        } catch (const std::exception& e) {
            log.error(portLine(ip, portId, portInt,
                               "shut not sent: " + std::string(e.what()) + "; " + why +
                                   "; tried again at the next tick while that stands"));
            return;
        }
        // The interface index completes the OID: for interface 12 it ends in .7.12, and the value
        // 2 means down. The call waits for the outcome, so the job holds its thread until then.
        snmp::SetResult result = tools.setAndWait(folder, *security, SwitchAddress(policy->text("switch_ip")),
                                                  std::string(kIfAdminStatusOid) + portId, "integer", "2");
        // The SENT rows are left in place, since a missing answer does not prove that the switch
        // ignored the set. The guard releases the port, which lets the next tick ask again.
        if (!result.accepted) {
            // A refused SNMPv3 user is named by the tool's text; no secret is let through.
            std::string error = result.error;
            for (const std::string& secret : store::secretsOf(*security))
                error = redact(std::move(error), secret);
            log.error(portLine(ip, portId, portInt,
                               "shut failed: " + error + "; " + why +
                                   "; tried again at the next tick while that stands"));
            return;
        }
        memory->forgetReenabledNotes(ip, portId);
        // The shut ends here: a device found behind the port while its set
        // ran is covered by it, and recorded with the others, so that a
        // re-enable lets it in too. One found after this gets a set of its own.
        std::set<std::string> covered = memory->endShut(ip, portId);
        // The guard must not call endShut a second time: another thread may have begun a new shut
        // of this port by then, and its claim and addresses would be wiped.
        ended.early = false;
        try {
            db->transaction([&] {
                // This has to run before the additions below, because addToShut inserts only when
                // the port has a SHUT row. If macs held A and covered holds A and B, A's row turns
                // from SENT to SHUT and B gets a new one.
                db->exec(ShutRecordStatements::markTaken, {{":ip", ip}, {":portid", portId}});
                for (const std::string& late : covered)
                    if (!macs.count(late))
                        db->exec(ShutRecordStatements::addToShut, {{":ip", ip}, {":portid", portId}, {":mac", late}});
                // The flag shares the transaction with the records, so a failure here also rolls
                // them back to SENT, although the switch has already taken the set.
                db->exec(EnforcementStatements::blockUpdate,
                         {{":block", store::Flag{true}}, {":ip", ip}, {":portid", portId}});
            });
        } catch (const std::exception& e) {
            log.error(portLine(ip, portId, portInt,
                               "shut (ifAdminStatus 2 taken by the switch), but the blocked flag could not be set: " +
                                   std::string(e.what()) + "; set at the next poll, which finds the port down"));
            return;
        }
        log.error(portLine(ip, portId, portInt, "shut (ifAdminStatus 2 taken by the switch): " + why));
    };
    // The callback handed over beside the job releases the port's claim without running the job.
    // With no queue the job runs right here, and shutPort returns only after the set has ended.
    if (sets_)
        sets_->submit(switchIp_, std::move(job), [memory = memory_, ip = switchIp_, portId] { memory->endShut(ip, portId); });
    else
        job();
}

void EnforcementWorker::SendAlertMail(const mail::AlertText& alert, const std::string& portId,
                                      const std::string& portInt)
{
    // Missing settings or an empty server name mean that no mail is wanted, so neither is
    // journaled.
    if (!mailSettings_)
        return;
    const store::Row& settings = *mailSettings_;
    const std::string host = settings.text("mail_server");
    if (host.empty())
        return;
    const std::string portText = settings.text("mail_port");
    const std::string where = "interface " + portId + ", bridge port " + portInt + ": ";
    // After a failed connection the remaining mails are dropped instead of each waiting for the
    // same server. firstSkip lets one journal line stand for them.
    if (outage_ && outage_->failed()) {
        if (outage_->firstSkip())
            journal(portId, portInt,
                    "alert mail skipped: the mail server " + host + ":" + portText +
                        " could not be reached earlier in this tick; the tick's later alert mails are skipped too");
        return;
    }
    mail::QueuedMail queued;
    try {
        mail::refuseLineBreaks(host, "mail server");
        queued.server.host = host;
        queued.server.port = mail::parseMailPort(portText);
        queued.server.login = settings.flag("mail_isauth");
        queued.server.account = settings.text("mail_account");
        // The stored password is revealed only when the server asks for a login; otherwise an
        // unreadable one cannot stop the mail.
        if (queued.server.login)
            queued.server.password = credentials_.reveal(settings.text("mail_pass"));
        queued.mail = mail::alertMail(
            {settings.text("mail_mailer"), mail::splitRecipients(settings.text("mail_recever")), alert, clock_.now()});
    } catch (const std::exception& e) {
        journal(portId, portInt, std::string("alert mail failed: ") + e.what());
        return;
    }
    // The mail is only handed over here. It carries its switch, interface and bridge port as text,
    // and the same outage state that was tested above, so it needs nothing more from this worker.
    queued.journalPrefix = "mvtarnwick: switch " + switchIp_ + ": " + where;
    queued.outage = outage_;
    outbox_.put(std::move(queued));
}

}  // namespace tarnwick::service
