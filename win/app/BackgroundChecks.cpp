#include "win/app/BackgroundChecks.h"

#include "app/library/GiveWay.h"

#include <algorithm>

namespace Tessarine::Win::App {

void BackgroundChecks::Start(Job job) {
    // Threads that have ended are joined at once; the others go on.
    std::erase_if(threads, [](const Thread& running) { return running.ended->load(); });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    threads.push_back(Thread{ended, std::jthread([job = std::move(job), ended](std::stop_token stop) {
                                 GiveWayToTheWindow();
                                 job(stop);
                                 ended->store(true);
                             })});
}

void BackgroundChecks::Queue(Job job) {
    {
        const std::lock_guard lock(queueLock);
        queued.push_back(std::move(job));
    }
    if (!queueThread.joinable()) {
        queueThread = std::jthread([this](std::stop_token stop) {
            GiveWayToTheWindow();
            for (;;) {
                Job next;
                {
                    std::unique_lock lock(queueLock);
                    if (!queueFilled.wait(lock, stop, [this] { return !queued.empty(); })) {
                        return;
                    }
                    next = std::move(queued.front());
                    queued.pop_front();
                }
                next(stop);
            }
        });
    }
    queueFilled.notify_one();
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
    queueThread.request_stop();
}

void BackgroundChecks::StopAndWait() {
    Stop();
    threads.clear();
    if (queueThread.joinable()) {
        queueThread.join();
    }
    {
        const std::lock_guard lock(queueLock);
        queued.clear();
    }
    if (keepThread.joinable()) {
        {
            const std::lock_guard lock(keepLock);
            keepingEnds = true;
        }
        keepFilled.notify_one();
        keepThread.join();
    }
}

} // namespace Tessarine::Win::App
