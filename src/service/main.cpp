// tarnwicksvc: the monitoring service. Runs in the foreground under systemd;
// INSTALL / UNINSTALL [SILENT] register or remove the systemd unit.

#include "MailOutbox.h"
#include "ProcessToolRunner.h"
#include "ServiceHost.h"
#include "ServiceInstall.h"
#include "ServiceSeams.h"
#include "SmtpClient.h"
#include "SnmpClient.h"
#include "Tmvtarnwick.h"
#include "WorkerFactory.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <strings.h>

namespace {

// A command-line switch as the service framework reads it: any letter case,
// with or without a leading "-" or "/".
bool hasSwitch(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (*arg == '-' || *arg == '/')
            ++arg;
        if (strcasecmp(arg, name) == 0)
            return true;
    }
    return false;
}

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
    service::blockControlSignals();

    std::error_code error;
    std::string exePath = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) {
        std::fprintf(stderr, "Service failed on mvtarnwick: %s\n", error.message().c_str());
        return 1;
    }

    bool silent = hasSwitch(argc, argv, "SILENT");
    if (hasSwitch(argc, argv, "INSTALL"))
        return report(service::installService(exePath), silent, "installed");
    if (hasSwitch(argc, argv, "UNINSTALL"))
        return report(service::uninstallService(), silent, "removed");

    auto snmpClient = snmp::makeNetSnmpClient();
    // A set is not waited for; its reaping thread tells the journal of a
    // failed one, possibly after the module is gone, hence a log of its own
    // that lives as long as the process.
    static auto* setLog = new service::StderrLog;
    auto tools = snmp::makeProcessToolRunner({}, [](const std::string& line) { setLog->error("mvtarnwick: " + line); });
    service::PingEchoProber echo;
    service::SystemClock clock;
    service::StderrLog log;
    service::SmtpMailTransport smtp;
    service::MailOutbox outbox(smtp, log);
    auto workers = service::makeServiceWorkerFactory(outbox);
    service::Tmvtarnwick module({*snmpClient, *tools, echo, clock, *workers, log}, exePath);
    return service::runService(module, outbox);
}
