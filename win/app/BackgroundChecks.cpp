/*
 * Runs the window's work off its own thread in three ways. Start gives a job a jthread of its own,
 * Run hands it to the shared pool and counts it in Outstanding, and Keep queues it for one keeping
 * thread that runs jobs in order. Stop asks the jobs to stop; StopAndWait then joins the own
 * threads, drains the keeping queue and waits for the pool count to reach zero.
 */
#include "win/app/BackgroundChecks.h"

#include "app/library/GiveWay.h"

#include <algorithm>

namespace Tessarine::Win::App {

BackgroundChecks::BackgroundChecks() {
    Parallel::Pool::Shared().LowerWorkers(&GiveWayToTheWindow);
}

void BackgroundChecks::Start(Job job) {
    // Threads that have ended are joined at once; the others go on.
    std::erase_if(threads, [](const Thread& running) { return running.ended->load(); });
    // The flag is shared with the thread's lambda so that a later Start can see the thread has
    // ended and drop it, and the jthread's join then returns at once.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    threads.push_back(Thread{ended, std::jthread([job = std::move(job), ended](std::stop_token stop) {
                                 GiveWayToTheWindow();
                                 job(stop);
                                 ended->store(true);
                             })});
}

void BackgroundChecks::Run(Job job, Lane lane) {
    // Every pool job gets a token of the one stop source, so the single request_stop in Stop
    // reaches each job, whether running or still queued.
    const std::stop_token stop = stopping.get_token();
    if (stop.stop_requested()) {
        return;
    }
    {
        const std::lock_guard held(outstanding->lock);
        ++outstanding->jobs;
    }
    Parallel::Pool::Shared().Submit(
        [job = std::move(job), stop, outstanding = outstanding]() mutable {
            if (!stop.stop_requested()) {
                job(stop);
            }
            // What the job holds goes before the window may.
            job = nullptr;
            const std::lock_guard held(outstanding->lock);
            if (--outstanding->jobs == 0) {
                outstanding->ended.notify_all();
            }
        },
        lane);
}

void BackgroundChecks::Keep(std::function<void()> job) {
    bool ended = false;
    {
        const std::lock_guard lock(keepLock);
        ended = keepingEnds;
        if (!ended) {
            keeping.push_back(std::move(job));
        }
    }
    if (ended) {
        // Nothing is checked any more, but what is handed over is still kept.
        job();
        return;
    }
    // The keeping thread starts on the first Keep and returns only when the queue is empty and
    // keepingEnds is set, so every queued job runs before StopAndWait's join returns.
    if (!keepThread.joinable()) {
        keepThread = std::thread([this] {
            for (;;) {
                std::function<void()> next;
                {
                    std::unique_lock lock(keepLock);
                    keepFilled.wait(lock, [this] { return !keeping.empty() || keepingEnds; });
                    if (keeping.empty()) {
                        return;
                    }
                    next = std::move(keeping.front());
                    keeping.pop_front();
                }
                next();
            }
        });
    }
    keepFilled.notify_one();
}

void BackgroundChecks::Stop() {
    for (Thread& running : threads) {
        running.thread.request_stop();
    }
    stopping.request_stop();
}

void BackgroundChecks::StopAndWait() {
    Stop();
    threads.clear();
    // What is still being kept may give checks, which no longer run: it ends before the wait.
    if (keepThread.joinable()) {
        {
            const std::lock_guard lock(keepLock);
            keepingEnds = true;
        }
        keepFilled.notify_one();
        keepThread.join();
    }
    std::unique_lock held(outstanding->lock);
    outstanding->ended.wait(held, [this] { return outstanding->jobs == 0; });
}

} // namespace Tessarine::Win::App
