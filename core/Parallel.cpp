/*
 * Runs queued jobs and split ranges on one set of worker threads sharing a lock and a condition
 * variable. A woken worker runs a newly set lowering function first, then helps the oldest open
 * range, then leaves if the pool is ending, and only then takes a job, Front lane first.
 * ForEachStretch drains its stack-held Range on the caller too, and Close waits out every helper
 * before the Range goes away.
 */
#include "core/Parallel.h"

#include "core/TessarineException.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <system_error>

namespace Tessarine::Parallel {

namespace {

// Lowers the atomic to the value unless it is already lower.
void LowerTo(std::atomic<size_t>& bound, size_t value) noexcept {
    // On failure compare_exchange_weak reloads seen, so the loop ends once the bound is at or
    // below value: from 7, lowering to 3 sets 3; a later 5 changes nothing.
    size_t seen = bound.load();
    while (value < seen && !bound.compare_exchange_weak(seen, value)) {
    }
}

} // namespace

// One call of ForEachStretch, on its caller's stack while it lasts.
struct Pool::Range {
    // Rounded up: count 10 and stretch 4 give 3 stretches, the last [8,10).
    Range(size_t count, size_t stretch, const std::function<bool(size_t, size_t)>& work,
          std::stop_token cancel)
        : count(count), stretch(stretch), stretches((count + stretch - 1) / stretch), work(work),
          cancel(std::move(cancel)) {}

    // Stretches may still be given out.
    bool Open() const noexcept {
        const size_t at = next.load();
        return at < stretches && at <= last.load() && !cancel.stop_requested();
    }

    // Runs stretches until none is left to give out.
    void Drain() {
        for (;;) {
            // The atomic increment gives each index to one thread; indices past the end just stop
            // the loop.
            const size_t at = next++;
            if (at >= stretches || at > last.load()) {
                return;
            }
            // Checked before each stretch only; Drain does not interrupt a running stretch.
            if (cancel.stop_requested()) {
                cancelled = true;
                return;
            }
            const size_t begin = at * stretch;
            const size_t end = std::min(count, begin + stretch);
            try {
                if (!work(begin, end)) {
                    LowerTo(last, at);
                }
            } catch (...) {
                LowerTo(last, at);
                const std::lock_guard held(failureLock);
                // Keeps the earliest stretch's exception whatever order threads fail in: if 5
                // throws before 2, 2's wins.
                if (at < failedStretch) {
                    failedStretch = at;
                    failure = std::current_exception();
                }
            }
        }
    }

    const size_t count;
    const size_t stretch;
    const size_t stretches;
    const std::function<bool(size_t, size_t)>& work;
    const std::stop_token cancel;

    std::atomic<size_t> next{0};
    // The first stretch after which nothing is given out.
    std::atomic<size_t> last{std::numeric_limits<size_t>::max()};
    std::atomic<bool> cancelled{false};
    std::mutex failureLock;
    size_t failedStretch = std::numeric_limits<size_t>::max(); // guarded by failureLock
    std::exception_ptr failure;                                // guarded by failureLock

    // Workers running its stretches; guarded by the pool's lock.
    size_t helpers = 0;
    std::condition_variable helpersGone;
};

Pool::Pool(size_t count) {
    workers.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // A failed start leaves fewer workers, possibly none, and ForEachStretch then runs
        // everything on its caller.
        try {
            workers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones there do the work
        }
    }
}

Pool::~Pool() {
    {
        // Set under the lock so no worker between its check and its wait misses it.
        const std::lock_guard held(lock);
        ending = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

Pool& Pool::Shared() {
    static Pool shared(std::max(1u, std::thread::hardware_concurrency()));
    return shared;
}

void Pool::Submit(std::function<void()> job, Lane lane) {
    {
        const std::lock_guard held(lock);
        (lane == Lane::Front ? front : back).push_back(std::move(job));
    }
    // Every worker: the one woken first may turn to a range wanting help instead.
    wake.notify_all();
}

void Pool::LowerWorkers(void (*lower)() noexcept) noexcept {
    const std::lock_guard held(lock);
    lowerTo = lower;
}

Pool::Range* Pool::WantingHelp() const {
    const auto open =
        std::find_if(ranges.begin(), ranges.end(), [](const Range* range) { return range->Open(); });
    return open == ranges.end() ? nullptr : *open;
}

void Pool::Work() {
    // The lowering function this worker last ran, so each one runs once per worker.
    void (*lowered)() noexcept = nullptr;
    std::unique_lock held(lock);
    for (;;) {
        wake.wait(held,
                  [this] { return ending || !front.empty() || !back.empty() || WantingHelp() != nullptr; });
        if (lowerTo != nullptr && lowerTo != lowered) {
            lowered = lowerTo;
            held.unlock();
            lowered();
            held.lock();
            continue;
        }
        if (Range* range = WantingHelp()) {
            // Counted under the lock before draining, so Close cannot return while this worker is
            // inside.
            ++range->helpers;
            held.unlock();
            range->Drain();
            held.lock();
            if (--range->helpers == 0) {
                range->helpersGone.notify_all();
            }
            continue;
        }
        // After ranges, before jobs: an open range is still helped, while queued jobs are dropped.
        if (ending) {
            return;
        }
        // A range may have run out of stretches since the wait saw it open: nothing to do then.
        if (front.empty() && back.empty()) {
            continue;
        }
        std::deque<std::function<void()>>& lane = front.empty() ? back : front;
        std::function<void()> job = std::move(lane.front());
        lane.pop_front();
        held.unlock();
        job();
        // Destroys the job's captures before retaking the lock.
        job = nullptr;
        held.lock();
    }
}

void Pool::Open(Range& range) {
    {
        const std::lock_guard held(lock);
        ranges.push_back(&range);
    }
    wake.notify_all();
}

void Pool::Close(Range& range) {
    std::unique_lock held(lock);
    // Unlisting first stops new helpers; any worker that took the range already raised helpers
    // under this lock.
    ranges.erase(std::find(ranges.begin(), ranges.end(), &range));
    range.helpersGone.wait(held, [&] { return range.helpers == 0; });
}

void ForEachStretch(Pool& pool, size_t count, size_t stretch,
                    const std::function<bool(size_t begin, size_t end)>& work, std::stop_token cancel) {
    if (count == 0) {
        return;
    }
    // A stretch of 0 becomes 1, keeping the division in Range from dividing by zero.
    Pool::Range range(count, std::max<size_t>(stretch, 1), work, std::move(cancel));
    const bool shared = range.stretches > 1 && pool.Size() > 0;
    if (shared) {
        pool.Open(range);
    }
    // The caller drains too, so a call from a worker of this pool proceeds with no worker free.
    range.Drain();
    if (shared) {
        pool.Close(range);
    }
    // Read after Close, when no worker can still write it; a failure outranks a cancellation.
    if (range.failure) {
        std::rethrow_exception(range.failure);
    }
    if (range.cancelled) {
        throw OperationCancelled();
    }
}

void ForEachStretch(size_t count, size_t stretch, const std::function<bool(size_t begin, size_t end)>& work,
                    std::stop_token cancel) {
    ForEachStretch(Pool::Shared(), count, stretch, work, std::move(cancel));
}

} // namespace Tessarine::Parallel
