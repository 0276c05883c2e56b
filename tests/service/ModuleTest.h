#pragma once

// The service module through its ticks, over a database of the test's own:
// the service's own workers, SNMP client and walk and set tools, a held
// clock and a captured journal. The alert mails go to the transport of the
// test, made with these SMTP client options: the service's SMTP client
// where the test does not say.

#include "MailOutbox.h"
#include "SimSwitch.h"
#include "SmtpClient.h"
#include "TickFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::service::testing {

template <typename Transport = mail::SmtpMailTransport>
class ModuleTest : public ::testing::Test {
protected:
    explicit ModuleTest(mail::SmtpOptions smtpOptions = {}) : mail(std::move(smtpOptions)) {}

    void SetUp() override
    {
        db = sandbox.makeDatabase();
        for (const char* tool : {"oidcrawl", "oidpoke"})
            std::filesystem::create_symlink(testutils::binaryFolder() + "/" + tool, sandbox.file(tool));
        restart();
        clock.set(*store::parseLocalDateTime("2026/03/10 10:00:00"));
    }

    // The service (re)starts: what it kept in memory (the ports it shut,
    // for which address) starts empty. Over this SNMP client when one is given.
    void restart(std::unique_ptr<snmp::SnmpClient> client = {})
    {
        if (module) {
            bool stopped = false;
            module->ServiceStop(stopped);
            module.reset();
        }
        if (client)
            snmpClient = testutils::boundWalks(std::move(client));
        module = std::make_unique<Tmvtarnwick>(ModuleSeams{*snmpClient, *tools, echo, clock, *workers, log},
                                               sandbox.file("tarnwicksvc"));
        bool started = false;
        module->ServiceStart(started);
    }

    // The interfaces of the switch whose blocked flag is set.
    std::vector<std::string> blocked(const std::string& ip)
    {
        std::vector<std::string> ids;
        for (const auto& row : db->query("select sww_port_id from mv_swid_tbl where sww_ip=:ip and "
                                         "sww_port_isblock='Y' order by sww_id",
                                         {{":ip", ip}}))
            ids.push_back(row.text("sww_port_id"));
        return ids;
    }

    // The sets the agent recorded, once there are at least count of them
    // (oidpoke runs unawaited); then a moment more, so that an extra set shows.
    static std::vector<testutils::SimSet> setsOf(const testutils::SimSwitch& sim, std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sim.sets().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(count == 0 ? 1500 : 300));
        return sim.sets();
    }

    testutils::Sandbox sandbox;
    std::unique_ptr<store::Database> db;
    HeldClock clock;
    CapturingLog log;
    Transport mail;
    mail::MailOutbox outbox{mail, log};
    std::unique_ptr<WorkerFactory> workers = makeServiceWorkerFactory(outbox);
    std::unique_ptr<snmp::SnmpClient> snmpClient = testutils::boundWalks(snmp::makeNetSnmpClient());
    std::unique_ptr<snmp::ToolRunner> tools = snmp::makeProcessToolRunner();
    PingEchoProber echo;
    std::unique_ptr<Tmvtarnwick> module;
};

}  // namespace tarnwick::service::testing
