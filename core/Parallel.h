#pragma once
// Independent work spread across the processor's cores by one pool of threads for the whole
// program: the hops of a long custody chain are read and checked in stretches, and whole checks of
// disks run on it as jobs beside each other. However many disks are checked at once, and however a
// check divides its own work, no more threads work than the machine has cores.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace Tessarine::Parallel {

class Pool {
public:
    // Jobs of one lane begin in the order they were given; one of the Back lane begins only while
    // no job of the Front lane waits.
    enum class Lane { Front, Back };

    explicit Pool(size_t workers);
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    // Waits for the jobs and stretches under way; jobs not yet begun are dropped.
    ~Pool();

    // The program's pool: one worker per core, made at its first use. Its workers wait for work
    // until the process ends, so a process that forks after using it forks with them.
    static Pool& Shared();

    size_t Size() const noexcept { return workers.size(); }

    // Runs the job on a worker once it is its turn. Any thread; the job must not throw. A worker
    // helps with the stretches of ForEachStretch before it begins another job, so that the checks
    // begun first end first rather than all of them slowly together.
    void Submit(std::function<void()> job, Lane lane = Lane::Front);

    // From now on every worker runs lower on itself before it next takes work, once. A thread cannot
    // raise itself again, so this holds for the rest of the process: work done before the call, such
    // as opening the files a program starts with, has the workers at full speed.
    void LowerWorkers(void (*lower)() noexcept) noexcept;

private:
    friend void ForEachStretch(Pool& pool, size_t count, size_t stretch,
                               const std::function<bool(size_t begin, size_t end)>& work,
                               std::stop_token cancel);
    struct Range;

    void Work();
    // The oldest range with stretches left to give out, or null; under lock.
    Range* WantingHelp() const;
    void Open(Range& range);
    // Takes the range off the list and waits until no worker runs a stretch of it any more.
    void Close(Range& range);

    std::mutex lock;
    std::condition_variable wake;
    std::deque<Range*> ranges;               // guarded by lock; oldest first
    std::deque<std::function<void()>> front; // guarded by lock
    std::deque<std::function<void()>> back;  // guarded by lock
    bool ending = false;                     // guarded by lock
    void (*lowerTo)() noexcept = nullptr;    // guarded by lock
    std::vector<std::thread> workers;
};

// Gives out [0, count) as consecutive stretches of at most `stretch` items, in order, to the calling
// thread and the pool's workers that are free, and returns once every stretch given out has run.
// The calling thread runs stretches itself until none is left to give out, so a call made from a
// job of the same pool, or nested in another stretch, never waits for a worker to become free. A
// range of one stretch runs on the calling thread alone.
//
// work(begin, end) returns false when nothing after its stretch needs doing (a fault was found):
// no stretch after it is given out from then on, while those before it still run. A stretch that
// throws stops the stretches after it the same way, and the exception of the earliest such stretch
// is rethrown once all have ended. A stop request ends the giving out and raises
// OperationCancelled once the stretches already running have returned.
void ForEachStretch(Pool& pool, size_t count, size_t stretch,
                    const std::function<bool(size_t begin, size_t end)>& work, std::stop_token cancel = {});
// The same on the program's pool.
void ForEachStretch(size_t count, size_t stretch, const std::function<bool(size_t begin, size_t end)>& work,
                    std::stop_token cancel = {});

} // namespace Tessarine::Parallel
