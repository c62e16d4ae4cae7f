/*
 * Runs one send on several threads and keeps the first complete file. Both constructors reach the
 * one taking a worker, which fills the shared options, links the caller's stop token to Cancel,
 * and starts the threads. Each thread's Run calls the worker with its own copy of the options and
 * reports how it ended through Ended, which under the mutex records a winner, a failure or an
 * out-of-memory error and wakes Result. Result waits until the race is decided or no worker runs;
 * the destructor cancels and joins every thread.
 */
#include "app/library/StampingRace.h"

#include "app/library/GiveWay.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace Tessarine::Win::App {

namespace {

StampingRace::Worker SendWorker(std::shared_ptr<const Disk> disk, const KeyPair& own,
                                const PublicKey& recipient) {
    // Fills the volume's hash cache while this thread is its only reader.
    disk->Volume().Hash();
    // The lambda holds its own copies of own and recipient; every worker shares the one disk
    // through the shared pointer.
    return [disk = std::move(disk), own, recipient](const SendOptions& options) {
        return disk->Send(own, recipient, options);
    };
}

} // namespace

StampingRace::StampingRace(std::shared_ptr<const Disk> disk, const KeyPair& own, const PublicKey& recipient,
                           bool seal, Progress progress, std::stop_token cancel, const RaceSettings& settings)
    : StampingRace(SendWorker(std::move(disk), own, recipient), seal, std::move(progress), std::move(cancel),
                   settings) {}

StampingRace::StampingRace(Worker worker, bool seal, Progress progress, std::stop_token cancel,
                           const RaceSettings& settings)
    : worker(std::move(worker)), progress(std::move(progress)) {
    // The options are complete before Start, because each thread copies them as it begins.
    options.Stamp = settings.Stamp;
    options.Seal = seal;
    options.Cancel = stop.get_token();
    // A std::stop_callback runs its callback at once when the caller's token is already stopped,
    // so a race started after cancellation is cancelled straight away.
    linked.emplace(std::move(cancel), [this] { Cancel(); });
    // A Workers setting of 0 on 8 usable processors starts 8 workers.
    Start(settings.Workers > 0 ? settings.Workers : UsableProcessors());
}

StampingRace::~StampingRace() {
    // Dropped first so the caller's signal no longer calls Cancel on a race being torn down.
    linked.reset();
    Cancel();
    for (auto& thread : workers) {
        thread.join();
    }
}

void StampingRace::Start(int count) {
    {
        std::lock_guard lock(mutex);
        // Set before any thread starts, so no early Ended decrements a count that is not yet
        // there.
        running = count;
    }
    workers.reserve(static_cast<size_t>(count));
    for (int started = 0; started < count; ++started) {
        try {
            workers.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            // Fewer workers only make the race slower; without any there is no race.
            if (started == 0) {
                throw;
            }
            std::lock_guard lock(mutex);
            // If count is 8 and thread creation fails at started 3, running becomes 3, the threads
            // that exist.
            running -= count - started;
            return;
        }
    }
}

void StampingRace::Run() noexcept {
    // The race takes every processor for as long as it lasts: its workers give way to the window.
    GiveWayToTheWindow();
    uint64_t lastCount = 0;
    try {
        // A copy per worker, so its Progress closure refers to this thread's own lastCount.
        SendOptions mine = options;
        mine.Progress = [this, &lastCount](uint64_t count) { AddWorkerProgress(lastCount, count); };
        auto file = worker(mine);
        Ended(std::move(file), nullptr, false);
    } catch (const OperationCancelled&) {
        Ended(std::nullopt, nullptr, false);
    } catch (const std::bad_alloc&) {
        Ended(std::nullopt, std::current_exception(), true);
    } catch (...) {
        Ended(std::nullopt, std::current_exception(), false);
    }
}

void StampingRace::AddWorkerProgress(uint64_t& lastCount, uint64_t count) {
    // Workers report their own running count; the difference is added to the shared total, so
    // reports of 5 then 12 add 5, then 7.
    const uint64_t increase = count - lastCount;
    lastCount = count;
    const uint64_t newTotal = total.fetch_add(increase, std::memory_order_relaxed) + increase;
    if (progress) {
        progress(newTotal);
    }
}

void StampingRace::Ended(std::optional<std::vector<uint8_t>> file, std::exception_ptr error,
                         bool isOutOfMemory) {
    std::lock_guard lock(mutex);
    // Counted and notified even after the race is decided, so a Result waiting for running to
    // reach 0 still wakes.
    --running;
    ended.notify_all();
    if (winner || failure) {
        return; // the first worker to end with a file or an error decided the race
    }
    if (file) {
        winner = std::move(file);
        stop.request_stop();
    } else if (error && isOutOfMemory) {
        // Its memory is already back; the others go on without it.
        if (!outOfMemory) {
            outOfMemory = std::move(error);
        }
    } else if (error) {
        failure = std::move(error);
        stop.request_stop();
    }
}

void StampingRace::Cancel() noexcept {
    {
        std::lock_guard lock(mutex);
        cancelled = true;
        ended.notify_all();
    }
    stop.request_stop();
}

std::vector<uint8_t> StampingRace::Result() {
    std::unique_lock lock(mutex);
    // Outcomes are checked in order: failure, cancellation, winner, out of memory; when every
    // worker ended cancelled with nothing else, the last line throws OperationCancelled.
    ended.wait(lock, [&] { return winner || failure || cancelled || running == 0; });
    stop.request_stop();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (cancelled) {
        throw OperationCancelled();
    }
    if (winner) {
        return std::move(*winner);
    }
    if (outOfMemory) {
        std::rethrow_exception(outOfMemory);
    }
    throw OperationCancelled();
}

int StampingRace::UsableProcessors() noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // With pid 0 the affinity mask is the calling thread's.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return std::max(1, CPU_COUNT(&allowed));
    }
    // More processors than a cpu_set_t holds: the affinity call fails, so count them another way.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::vector<uint8_t> StampingRace::Mine(std::shared_ptr<const Disk> disk, const KeyPair& own,
                                        const PublicKey& recipient, bool seal, Progress progress,
                                        std::stop_token cancel, const RaceSettings& settings) {
    // The race is destroyed when Mine returns, and its destructor joins every worker.
    StampingRace race(std::move(disk), own, recipient, seal, std::move(progress), std::move(cancel),
                      settings);
    return race.Result();
}

} // namespace Tessarine::Win::App
