#pragma once
// The window's work away from its own thread: the checks of the disks that come in and of the long
// disks found at start, which take seconds each for a long custody chain, and the reading of long
// READMEs. Every job gets a stop token and hands what it found back through the window's post
// queue. The checks share the program's one pool of workers (core/Parallel), whose workers give way
// to the window's threads from the moment this exists. Beside them, one thread keeps what comes in
// safe before it is checked.

#include "core/Parallel.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace Tessarine::Win::App {

class BackgroundChecks {
public:
    using Job = std::function<void(std::stop_token)>;
    using Lane = Parallel::Pool::Lane;

    BackgroundChecks();
    BackgroundChecks(const BackgroundChecks&) = delete;
    BackgroundChecks& operator=(const BackgroundChecks&) = delete;
    // Stops every job and waits for it to end, and for every keeping job to have run.
    ~BackgroundChecks() { StopAndWait(); }

    // Runs the job on a thread of its own, beside any other: work that must not wait behind the
    // checks, such as reading a README. UI thread.
    void Start(Job job);
    // Runs the job on the program's pool of workers once it is its turn (Parallel::Pool::Submit).
    // A job given after Stop does not run. Any thread.
    void Run(Job job, Lane lane = Lane::Front);
    // Runs the job on the keeping thread once every job kept before it has ended. A keeping job
    // puts what was handed over where it outlasts the program; it is short, is never stopped, and
    // StopAndWait waits until every one given has run. UI thread.
    void Keep(std::function<void()> job);
    // Asks every job to stop, running or waiting for its turn; their work ends at its next look at
    // the token. Keeping jobs go on. UI thread.
    void Stop();
    void StopAndWait();

private:
    struct Thread {
        std::shared_ptr<std::atomic<bool>> ended;
        std::jthread thread;
    };
    std::vector<Thread> threads;

    std::stop_source stopping;
    // The jobs given to the pool that have not ended yet, run or not.
    struct Outstanding {
        std::mutex lock;
        std::condition_variable ended;
        size_t jobs = 0; // guarded by lock
    };
    std::shared_ptr<Outstanding> outstanding = std::make_shared<Outstanding>();

    std::mutex keepLock;
    std::condition_variable keepFilled;
    std::deque<std::function<void()>> keeping; // guarded by keepLock
    bool keepingEnds = false;                  // guarded by keepLock
    std::thread keepThread;
};

} // namespace Tessarine::Win::App
