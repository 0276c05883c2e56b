/*
 * Counts probes without a lock by swapping round and count as one atomic word; remove needs the
 * round that add returned. Database turns are counted apart, under a mutex, so that closeDatabase
 * can refuse new ones and wait for the rest.
 */
#include "ProbeCount.h"

namespace tarnwick::service {

namespace {

constexpr std::uint64_t pack(ProbeCount::Round round, std::int32_t count)
{
    // The inner cast keeps a negative count from spreading its sign bits over the round.
    return static_cast<std::uint64_t>(round) << 32 | static_cast<std::uint32_t>(count);
}

constexpr ProbeCount::Round roundOf(std::uint64_t word) { return static_cast<ProbeCount::Round>(word >> 32); }

constexpr std::int32_t countOf(std::uint64_t word)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(word & 0xffffffffu));
}

}  // namespace

ProbeCount& ProbeCount::operator=(std::int32_t value)
{
    std::uint64_t word = word_.load();
    while (!word_.compare_exchange_weak(word, pack(roundOf(word) + 1, value))) {
    }
    peak_ = value;
    started_ = 0;
    return *this;
}

std::int32_t ProbeCount::load() const { return countOf(word_.load()); }

ProbeCount::Round ProbeCount::add()
{
    std::uint64_t word = word_.load();
    while (!word_.compare_exchange_weak(word, pack(roundOf(word), countOf(word) + 1))) {
    }
    std::int32_t now = countOf(word) + 1;
    std::int32_t highest = peak_.load();
    while (now > highest && !peak_.compare_exchange_weak(highest, now)) {
    }
    ++started_;
    return roundOf(word);
}

void ProbeCount::remove(Round round)
{
    std::uint64_t word = word_.load();
    // A failed swap reloads word, so the round is checked again: once a reset moves round 3 to 4,
    // a probe of round 3 subtracts nothing.
    while (roundOf(word) == round && !word_.compare_exchange_weak(word, pack(round, countOf(word) - 1))) {
    }
}

ProbeCount::DatabaseTurn::DatabaseTurn(DatabaseTurn&& other) noexcept : owner_(other.owner_)
{
    // Leaves one owner to end the turn; otherwise turns_ would drop twice.
    other.owner_ = nullptr;
}

ProbeCount::DatabaseTurn::~DatabaseTurn()
{
    if (owner_)
        owner_->endTurn();
}

ProbeCount::DatabaseTurn ProbeCount::useDatabase()
{
    std::lock_guard lock(turnMutex_);
    if (closed_)
        return DatabaseTurn(nullptr);
    ++turns_;
    return DatabaseTurn(this);
}

void ProbeCount::endTurn()
{
    {
        std::lock_guard lock(turnMutex_);
        --turns_;
    }
    turnsEnded_.notify_all();
}

bool ProbeCount::closeDatabase(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(turnMutex_);
    closed_ = true;
    // With closed_ set under the same mutex, turns_ can only fall from here.
    return turnsEnded_.wait_for(lock, timeout, [this] { return turns_ == 0; });
}

}  // namespace tarnwick::service
