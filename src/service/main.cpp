// tarnwicksvc: the monitoring service. Runs in the foreground under systemd;
// INSTALL / UNINSTALL [SILENT] register or remove the systemd unit; --version
// and --help say what it is. Any other argument gets the usage and exit 2.

#include "CommandLine.h"
#include "MailOutbox.h"
#include "ProcessToolRunner.h"
#include "SchemaUpgrade.h"
#include "ServiceHost.h"
#include "ServiceInstall.h"
#include "ServiceSeams.h"
#include "SmtpClient.h"
#include "SnmpClient.h"
#include "Tmvtarnwick.h"
#include "Undumpable.h"
#include "WorkerFactory.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int report(const tarnwick::service::InstallOutcome& outcome, bool silent, const char* done)
{
    for (const auto& problem : outcome.problems)
        std::fprintf(stderr, "mvtarnwick: %s\n", problem.c_str());
    if (outcome.ok && !silent)
        std::printf("Service mvtarnwick %s%s\n", done, outcome.detail.c_str());
    return outcome.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace tarnwick;
    // The communities, passphrases and keys the service holds must never end
    // up in a core file.
    if (!makeUndumpable()) {
        std::perror("tarnwicksvc: cannot make the process undumpable");
        return 1;
    }
    service::blockControlSignals();

    const service::CommandLine command = service::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action) {
    case service::CommandLine::Action::Unknown:
        std::fprintf(stderr, "tarnwicksvc: unknown argument \"%s\"\n\n%s", command.unknown.c_str(),
                     service::usageText().c_str());
        return 2;
    case service::CommandLine::Action::Help:
        std::printf("%s", service::usageText().c_str());
        return 2;
    case service::CommandLine::Action::Version:
        std::printf("%s", service::versionText(TARNWICK_RELEASE, store::currentSchemaVersion()).c_str());
        return 0;
    default:
        break;
    }

    std::error_code error;
    std::string exePath = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) {
        std::fprintf(stderr, "Service failed on mvtarnwick: %s\n", error.message().c_str());
        return 1;
    }

    if (command.action == service::CommandLine::Action::Install)
        return report(service::installService(exePath), command.silent, "installed");
    if (command.action == service::CommandLine::Action::Uninstall)
        return report(service::uninstallService(), command.silent, "removed");

    auto snmpClient = snmp::makeNetSnmpClient();
    // A set is not waited for; its reaping thread tells the journal of a
    // failed one, possibly after the module is gone, hence a log of its own
    // that lives as long as the process.
    static auto* setLog = new StderrLog;
    auto tools = snmp::makeProcessToolRunner({}, [](const std::string& line) { setLog->error("mvtarnwick: " + line); });
    service::PingEchoProber echo;
    service::SystemClock clock;
    StderrLog log;
    mail::SmtpMailTransport smtp;
    mail::MailOutbox outbox(smtp, log);
    auto workers = service::makeServiceWorkerFactory(outbox);
    service::Tmvtarnwick module({*snmpClient, *tools, echo, clock, *workers, log}, exePath);
    return service::runService(module, outbox);
}
