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
    const std::lock_guard lock(queueLock);
    queued.clear();
}

} // namespace Tessarine::Win::App
