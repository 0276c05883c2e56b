#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarnwick::service {

// ipthreadCount: the address probes that the subnet sweeps of the current
// tick have counted as started and that have not ended yet. A sweep starts a
// probe only while the count is 80 or less.
//
// The tick resets the count to 0 at its start, which begins a new round. A
// probe is counted in the round of the sweep that started it and counts itself
// off only in that round: a probe of an earlier tick that ends after the reset
// changes nothing. The count therefore never falls below 0, and a late probe
// never takes the place of one that still runs.
//
// It also carries the service's word on probes: while the service is paused
// or stopping, sweeps start no more probes; once the program closes down,
// probes leave the database alone.
class ProbeCount {
public:
    using Round = std::uint32_t;

    ProbeCount() = default;
    ProbeCount(const ProbeCount&) = delete;
    ProbeCount& operator=(const ProbeCount&) = delete;

    // The tick's reset: the count becomes value and a new round begins.
    ProbeCount& operator=(std::int32_t value);
    std::int32_t load() const;
    operator std::int32_t() const { return load(); }

    // Counts one probe as started; gives the round it is counted in.
    Round add();
    // The probe counted in round has ended.
    void remove(Round round);

    // The most probes counted at once, and the probes counted, since the last reset.
    std::int32_t peak() const { return peak_.load(); }
    std::int32_t started() const { return started_.load(); }

    // Pause and stop hold sweeps back from starting probes; start and continue let them go on.
    void hold() { held_ = true; }
    void release() { held_ = false; }
    bool held() const { return held_.load(); }

    // A probe's permission to run its statement, held while the statement runs.
    class DatabaseTurn {
    public:
        DatabaseTurn(DatabaseTurn&& other) noexcept;
        DatabaseTurn& operator=(DatabaseTurn&&) = delete;
        ~DatabaseTurn();
        explicit operator bool() const { return owner_ != nullptr; }

    private:
        friend class ProbeCount;
        explicit DatabaseTurn(ProbeCount* owner) : owner_(owner) {}
        ProbeCount* owner_;
    };
    // Granted until closeDatabase has been called.
    DatabaseTurn useDatabase();
    // From now on no probe starts a statement. Waits, at most for timeout, for
    // the statements that run; true when none runs any more.
    bool closeDatabase(std::chrono::milliseconds timeout);

private:
    void endTurn();

    // Round in the upper 32 bits, the count in the lower 32, changed together.
    std::atomic<std::uint64_t> word_{0};
    std::atomic<std::int32_t> peak_{0};
    std::atomic<std::int32_t> started_{0};
    std::atomic<bool> held_{false};

    std::mutex turnMutex_;
    std::condition_variable turnsEnded_;
    bool closed_ = false;
    int turns_ = 0;
};

}  // namespace tarnwick::service
