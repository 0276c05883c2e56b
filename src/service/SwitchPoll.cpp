/*
 * Carries one switch's SNMP reads, guarded writes and journal lines through a poll. Each read
 * checks for a stop, passes the watch to the client, and checks the watch again before handing
 * back a result. The count of unanswered requests lives as long as the object, so silence adds up
 * across reads. Reads and writes end the poll by throwing.
 */
#include "SwitchPoll.h"

#include "SwitchSecurity.h"
#include "TextField.h"

namespace tarnwick::service {

SwitchPoll::SwitchPoll(const PollMeans& pollMeans, std::string switchIp, int pollSlot)
    : means(pollMeans), ip(std::move(switchIp)), slot(pollSlot), watch_(pollMeans)
{
}

bool SwitchPoll::Watch::proceed(bool answered)
{
    // With a limit of 3, two misses and then an answer bring the count back to 0, while a third
    // miss in a row returns false and ends the request loop.
    unanswered_ = answered ? 0 : unanswered_ + 1;
    return unanswered_ < kUnansweredInARow && !means_.stopRequested();
}

void SwitchPoll::Watch::check() const
{
    // Tested before the silence, so a stop is not reported as a silent switch.
    if (means_.stopRequested())
        throw StopRequested{};
    if (unanswered_ >= kUnansweredInARow)
        throw SwitchSilent(std::to_string(unanswered_) +
                           " requests in a row went unanswered; the switch's remaining steps wait for the next tick");
}

std::string SwitchPoll::getValue(const std::string& oid)
{
    checkStop();
    std::string value;
    try {
        value = means.snmp.getValue(ip, security, oid, &watch_);
    } catch (const snmp::SnmpSecurityError& e) {
        refused(e);
    }
    // A read that the watch cut short may return normally, so its result is handed on only after
    // this check.
    watch_.check();
    return value;
}

std::vector<std::string> SwitchPoll::walkLines(const std::string& baseOid)
{
    checkStop();
    std::vector<std::string> lines;
    try {
        lines = means.snmp.walkLines(ip, security, baseOid, &watch_);
    } catch (const snmp::SnmpSecurityError& e) {
        refused(e);
    }
    watch_.check();
    return lines;
}

void SwitchPoll::checkStop() const
{
    if (means.stopRequested())
        throw StopRequested{};
}

void SwitchPoll::writeWhole(const std::function<void()>& writes) const
{
    db().transaction([&] {
        // The lookup shares the transaction with the writes, so the switch cannot be removed
        // between the two. Blanks and the control characters 9 to 13 around the stored address are
        // ignored.
        if (!db().queryOne("select switch_id from mv_switchip_tbl where trim(switch_ip, ' ' || char(9, 10, 11, 12, "
                           "13))=:ip",
                           {{":ip", ip}}))
            throw SwitchGone("no switch is registered at this address any more (removed or given another address "
                             "during its poll): nothing more is written for it in this poll");
        writes();
    });
}

void SwitchPoll::logLine(const std::string& message) const
{
    means.log.error("mvtarnwick: switch " + ip + ": " + step + ": " + message);
}

void SwitchPoll::logFailure(const std::exception& error) const
{
    // A step that failed while the service stops (a wait for the database's
    // lock that the stop ended, say) was cut short by the stop.
    if (means.stopRequested())
        return;
    means.log.error(switchFailureLine(ip, step, error, store::secretsOf(security)));
}

void SwitchPoll::refused(const snmp::SnmpSecurityError& error) const
{
    throw SwitchRefusedUser(std::string(error.what()) + "; the switch's remaining steps wait for the next tick");
}

std::string valueOfLine(const std::string& line)
{
    auto eq = line.find('=');
    if (eq == std::string::npos)
        return {};
    // Only the first "=" splits the line: "a = b=c" gives "b=c", and a line without one gives an
    // empty string.
    return std::string(TrimBlanks(std::string_view(line).substr(eq + 1)));
}

}  // namespace tarnwick::service
