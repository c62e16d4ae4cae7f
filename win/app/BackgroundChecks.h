#pragma once
// Threads of the window's own for checking the disks that come in and reading long READMEs: a long
// custody chain takes seconds to verify, which the window must not spend. Each job gets a stop token and hands what
// it found back through the window's post queue; its threads, and those its checks start, give way
// to the window's. Beside them, one thread keeps what comes in safe before it is checked. Everything
// here is called on the UI thread.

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

    BackgroundChecks() = default;
    BackgroundChecks(const BackgroundChecks&) = delete;
    BackgroundChecks& operator=(const BackgroundChecks&) = delete;
    // Stops every job and waits for its thread, and for every keeping job to have run.
    ~BackgroundChecks() { StopAndWait(); }

    // Runs the job on a thread of its own, beside any other.
    void Start(Job job);
    // Runs the job on the queue's one thread once every job queued before it has ended, so that
    // what they hand back comes in the order they were queued. A long chain's check uses every
    // core by itself.
    void Queue(Job job);
    // Runs the job on the keeping thread once every job kept before it has ended. A keeping job
    // puts what was handed over where it outlasts the program; it is short, is never stopped, and
    // StopAndWait waits until every one given has run.
    void Keep(std::function<void()> job);
    // Asks every job to stop, running or queued; their work ends at its next look at the token.
    // Keeping jobs go on.
    void Stop();
    void StopAndWait();

private:
    struct Thread {
        std::shared_ptr<std::atomic<bool>> ended;
        std::jthread thread;
    };
    std::vector<Thread> threads;

    std::mutex queueLock;
    std::condition_variable_any queueFilled;
    std::deque<Job> queued; // guarded by queueLock
    std::jthread queueThread;

    std::mutex keepLock;
    std::condition_variable keepFilled;
    std::deque<std::function<void()>> keeping; // guarded by keepLock
    bool keepingEnds = false;                  // guarded by keepLock
    std::thread keepThread;
};

} // namespace Tessarine::Win::App
