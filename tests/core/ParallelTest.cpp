// The pool that every check of the program shares: work given out in stretches, from jobs of the
// same pool and nested in each other, ends without waiting for a worker to become free and never
// runs on more threads than the pool has; jobs begin in their lanes' order.
#include "core/Parallel.h"

#include "core/TessarineException.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tessarine {
namespace {

// Counts the jobs given to a pool until each has ended.
class Jobs {
public:
    void Begun() {
        const std::lock_guard held(lock);
        ++left;
    }
    void Ended() {
        const std::lock_guard held(lock);
        if (--left == 0) {
            none.notify_all();
        }
    }
    void Wait() {
        std::unique_lock held(lock);
        none.wait(held, [this] { return left == 0; });
    }

private:
    std::mutex lock;
    std::condition_variable none;
    size_t left = 0;
};

// Many checks at once, each dividing its work into stretches that divide theirs again, as a
// library's start opens its files on every core and each file's chain is checked in stretches: on
// pools of one, two and four workers every stretch runs, and no more stretches run at once than
// the pool has workers.
TEST(ParallelTest, JobsDividingTheirWorkOnTheirOwnPoolEndAndStayWithinIt) {
    for (const size_t workers : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Parallel::Pool pool(workers);
        std::atomic<size_t> running{0};
        std::atomic<size_t> most{0};
        std::atomic<size_t> done{0};
        const auto leaf = [&](size_t begin, size_t end) {
            const size_t now = ++running;
            size_t seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();
            done += end - begin;
            --running;
            return true;
        };
        constexpr size_t JobCount = 12;
        constexpr size_t Outer = 6;
        constexpr size_t Inner = 40;
        Jobs jobs;
        for (size_t job = 0; job < JobCount; ++job) {
            jobs.Begun();
            pool.Submit([&] {
                Parallel::ForEachStretch(pool, Outer, 1, [&](size_t, size_t) {
                    Parallel::ForEachStretch(pool, Inner, 3, leaf);
                    return true;
                });
                jobs.Ended();
            });
        }
        jobs.Wait();
        EXPECT_EQ(done.load(), JobCount * Outer * Inner);
        EXPECT_LE(most.load(), workers);
    }
}

// What a stretch found ends the giving out as a check hop by hop would: the earliest failing
// stretch's exception is the one raised, whichever thread met it first, and a stop request raises
// OperationCancelled.
TEST(ParallelTest, TheEarliestFaultOrAStopEndsTheWork) {
    Parallel::Pool pool(4);
    struct Case {
        const char* rule;
        std::vector<size_t> throwing;
        bool stopped;
        std::string raised;
    };
    const Case cases[] = {
        {"one stretch throws", {37}, false, "37"},
        {"several throw: the earliest counts", {90, 12, 55}, false, "12"},
        {"stopped before it began", {}, true, "cancelled"},
        {"nothing found", {}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::stop_source stop;
        if (c.stopped) {
            stop.request_stop();
        }
        std::string raised;
        try {
            Parallel::ForEachStretch(
                pool, 100, 1,
                [&](size_t begin, size_t) {
                    if (std::find(c.throwing.begin(), c.throwing.end(), begin) != c.throwing.end()) {
                        throw std::runtime_error(std::to_string(begin));
                    }
                    return true;
                },
                stop.get_token());
        } catch (const OperationCancelled&) {
            raised = "cancelled";
        } catch (const std::runtime_error& error) {
            raised = error.what();
        }
        EXPECT_EQ(raised, c.raised);
    }
}

// A job of the back lane begins only once no job of the front lane waits, whenever it was given.
TEST(ParallelTest, BackJobsWaitForTheFrontOnes) {
    Parallel::Pool pool(1);
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> order;
    Jobs jobs;
    const auto note = [&](std::string name) {
        jobs.Begun();
        return [&, name] {
            {
                const std::lock_guard held(lock);
                order.push_back(name);
            }
            jobs.Ended();
        };
    };
    jobs.Begun();
    pool.Submit([&] {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return released; });
        held.unlock();
        jobs.Ended();
    });
    pool.Submit(note("back 1"), Parallel::Pool::Lane::Back);
    pool.Submit(note("front 1"));
    pool.Submit(note("back 2"), Parallel::Pool::Lane::Back);
    pool.Submit(note("front 2"));
    {
        const std::lock_guard held(lock);
        released = true;
    }
    changed.notify_all();
    jobs.Wait();
    EXPECT_EQ(order, (std::vector<std::string>{"front 1", "front 2", "back 1", "back 2"}));
}

} // namespace
} // namespace Tessarine
