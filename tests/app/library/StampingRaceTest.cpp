#include "app/library/StampingRace.h"

#include "core/Crypto.h"
#include "core/Disk.h"
#include "core/KeyPair.h"
#include "core/TessarineException.h"
#include "tests/support/ProcessStatus.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <malloc.h>
#include <map>
#include <mutex>
#include <numeric>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Tessarine;
using namespace Tessarine::Win::App;
using namespace std::chrono_literals;
using Tessarine::Testing::ProcessStatus;

namespace {

KeyPair Key(uint8_t seed) {
    std::array<uint8_t, KeyPair::SeedSize> bytes{};
    bytes.fill(seed);
    return KeyPair(bytes);
}

const KeyPair Ann = Key(1);
const KeyPair Ben = Key(2);

// Small enough that a race of a few dozen attempts takes milliseconds.
StampParams Quick(int bits) {
    return {.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = bits};
}
// No stamp has every bit zero: such a race ends only when it is stopped.
const StampParams Endless = Quick(256);

std::shared_ptr<const Disk> AnnsDisk() {
    auto disk = std::make_shared<Disk>(Disk::Create(Ann, {}, 1'700'000'000));
    disk->Volume().SetReadmeText(u"Hello Ben");
    disk->Volume().Put("notes.txt", std::vector<uint8_t>(5'000, 'x'), 1'699'000'000);
    return disk;
}

// Every total the race reported, from whichever thread.
class Reports {
public:
    StampingRace::Progress Sink() {
        return [this](uint64_t total) {
            std::lock_guard lock(mutex);
            totals.push_back(total);
        };
    }
    std::vector<uint64_t> Totals() {
        std::lock_guard lock(mutex);
        return totals;
    }
    uint64_t Highest() {
        const auto all = Totals();
        return all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    }

private:
    std::mutex mutex;
    std::vector<uint64_t> totals;
};

// Wraps the real send: counts each worker's own attempts, apart from the race's total, and how many
// workers started and ended.
class CountingSend {
public:
    CountingSend(std::shared_ptr<const Disk> disk) : disk(std::move(disk)) {}

    StampingRace::Worker Worker() {
        return [this](const SendOptions& options) {
            started.fetch_add(1);
            struct EndedGuard {
                std::atomic<int>& ended;
                ~EndedGuard() { ended.fetch_add(1); }
            } guard{ended};
            SendOptions counted = options;
            uint64_t* mine = nullptr;
            {
                std::lock_guard lock(mutex);
                mine = &attempts[std::this_thread::get_id()];
            }
            counted.Progress = [&options, mine](uint64_t count) {
                *mine = count;
                options.Progress(count);
            };
            return disk->Send(Ann, Ben.Public(), counted);
        };
    }
    uint64_t Attempts() {
        std::lock_guard lock(mutex);
        return std::accumulate(attempts.begin(), attempts.end(), uint64_t{0},
                               [](uint64_t sum, const auto& worker) { return sum + worker.second; });
    }

    std::atomic<int> started{0};
    std::atomic<int> ended{0};

private:
    std::shared_ptr<const Disk> disk;
    std::mutex mutex;
    std::map<std::thread::id, uint64_t> attempts;
};

// Waits a bounded time for a count that other threads raise.
bool Reaches(const std::atomic<int>& count, int expected) {
    for (int i = 0; i < 5'000 && count.load() < expected; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    return count.load() >= expected;
}

// A worker that reports attempts until the race stops it, as a losing stamp search does; it counts
// itself in `stopped` on the way out, when given one.
std::vector<uint8_t> SearchUntilStopped(const SendOptions& options, std::atomic<int>* stopped = nullptr) {
    for (uint64_t count = 1; !options.Cancel.stop_requested(); ++count) {
        options.Progress(count);
        std::this_thread::sleep_for(1ms);
    }
    if (stopped)
        stopped->fetch_add(1);
    throw OperationCancelled();
}

TEST(StampingRace, FileOpensForTheRecipient) {
    const auto disk = AnnsDisk();
    for (const bool seal : {true, false}) {
        SCOPED_TRACE(seal ? "sealed" : "open");
        Reports reports;
        const auto file = StampingRace::Mine(disk, Ann, Ben.Public(), seal, reports.Sink(), {},
                                             {.Stamp = Quick(4), .Workers = 3});
        const Disk received = Disk::Receive(file, Ben, {.Stamp = Quick(4)});
        EXPECT_EQ(received.Hops().size(), 1u);
        EXPECT_EQ(received.Holder(), Ben.Public());
        EXPECT_EQ(received.Volume().ToBytes(), disk->Volume().ToBytes());
        EXPECT_EQ(file[9] & 0x02, seal ? 0x02 : 0x00) << "the sealed flag of the file";
        EXPECT_TRUE(disk->Hops().empty()) << "the raced disk is left as it was";
        EXPECT_GE(reports.Highest(), 1u);
    }
}

// Each attempt is reported once and adds exactly one to the total, so the totals seen are 1 to N
// with N the sum of every worker's own count, whatever order the reports arrive in.
TEST(StampingRace, ProgressTotalIsTheSumOfEveryWorkersAttempts) {
    struct Case {
        const char* rule;
        int workers;
        int bits;
    };
    const Case cases[] = {
        {"one worker: the total is that worker's count", 1, 5},
        {"several workers add up", 4, 6},
        {"a stamp found at the first attempt", 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        CountingSend send(AnnsDisk());
        Reports reports;
        {
            StampingRace race(send.Worker(), true, reports.Sink(), {},
                              {.Stamp = Quick(c.bits), .Workers = c.workers});
            EXPECT_NO_THROW(race.Result());
        }
        EXPECT_EQ(send.started.load(), c.workers);
        auto totals = reports.Totals();
        std::sort(totals.begin(), totals.end());
        std::vector<uint64_t> oneToN(send.Attempts());
        std::iota(oneToN.begin(), oneToN.end(), uint64_t{1});
        EXPECT_EQ(totals, oneToN);
        if (c.workers == 1) {
            EXPECT_EQ(reports.Totals(), oneToN) << "one worker reports in order";
        }
    }
}

// A worker whose own count jumps (a search that reports now and then) still adds its increase once.
TEST(StampingRace, ProgressAddsEachWorkersIncrease) {
    Reports reports;
    std::atomic<int> next{0};
    const std::vector<std::vector<uint64_t>> counts = {{1, 3, 7}, {2, 10}, {5}};
    StampingRace race(
        [&](const SendOptions& options) -> std::vector<uint8_t> {
            for (const uint64_t count : counts[static_cast<size_t>(next.fetch_add(1))]) {
                options.Progress(count);
            }
            throw OperationCancelled();
        },
        true, reports.Sink(), {}, {.Workers = 3});
    EXPECT_THROW(race.Result(), OperationCancelled) << "every worker ended without a file";
    EXPECT_EQ(reports.Highest(), 7u + 10u + 5u);
    EXPECT_EQ(reports.Totals().size(), 6u);
}

// The race takes every processor: its workers run below the threads that started them, and of the
// idle policy, so that a window drawing meanwhile gets the processor the moment it needs it.
TEST(StampingRace, WorkersRunAtALowerPriorityThanTheirStarter) {
    errno = 0;
    const int starter = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    ASSERT_EQ(errno, 0);
    const int starterPolicy = ::sched_getscheduler(0);
    std::mutex lock;
    std::vector<std::pair<int, int>> seen; // nice value, policy
    StampingRace race(
        [&](const SendOptions&) -> std::vector<uint8_t> {
            const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
            const int policy = ::sched_getscheduler(0);
            std::lock_guard hold(lock);
            seen.emplace_back(nice, policy);
            throw OperationCancelled();
        },
        true, {}, {}, {.Workers = 2});
    EXPECT_THROW(race.Result(), OperationCancelled);
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [nice, policy] : seen) {
        EXPECT_GE(nice, std::max(starter, 10));
        EXPECT_EQ(policy, SCHED_IDLE);
    }
    errno = 0;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), starter)
        << "the starter's own priority is left as it was";
    EXPECT_EQ(::sched_getscheduler(0), starterPolicy) << "and its policy";
}

TEST(StampingRace, UsesEveryUsableProcessor) {
    const int usable = StampingRace::UsableProcessors();
    EXPECT_GE(usable, 1);
    CountingSend send(AnnsDisk());
    {
        StampingRace race(send.Worker(), true, {}, {}, {.Stamp = Quick(0)});
        race.Result();
    }
    EXPECT_EQ(send.started.load(), usable);

    // Pinned to one processor, this thread may run on one only.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(StampingRace::UsableProcessors(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(StampingRace, CancelledBeforeItStartsMakesNoAttempt) {
    std::stop_source caller;
    caller.request_stop();
    CountingSend send(AnnsDisk());
    Reports reports;
    {
        StampingRace race(send.Worker(), true, reports.Sink(), caller.get_token(),
                          {.Stamp = Quick(0), .Workers = 4});
        EXPECT_THROW(race.Result(), OperationCancelled);
    }
    EXPECT_EQ(send.Attempts(), 0u);
    EXPECT_TRUE(reports.Totals().empty());
}

TEST(StampingRace, CancelledWhileWorkersRun) {
    std::stop_source caller;
    CountingSend send(AnnsDisk());
    Reports reports;
    StampingRace race(send.Worker(), true,
                      [&](uint64_t total) {
                          if (total == 20) {
                              caller.request_stop();
                          }
                      },
                      caller.get_token(), {.Stamp = Endless, .Workers = 4});
    EXPECT_THROW(race.Result(), OperationCancelled);
}

// The caller stops the race in the very report of the successful attempt: the file exists, yet
// the caller asked for nothing, so the race is cancelled.
TEST(StampingRace, CancelledJustAsAStampIsFound) {
    const auto disk = AnnsDisk();
    std::stop_source caller;
    EXPECT_THROW(StampingRace::Mine(disk, Ann, Ben.Public(), true, [&](uint64_t) { caller.request_stop(); },
                                    caller.get_token(), {.Stamp = Quick(0), .Workers = 1}),
                 OperationCancelled);

    // The same after the worker has returned its file and before the outcome is asked for.
    std::stop_source late;
    StampingRace race(
        [](const SendOptions&) {
            return std::vector<uint8_t>{1, 2, 3};
        },
        true, {}, late.get_token(), {.Workers = 2});
    std::this_thread::sleep_for(20ms);
    late.request_stop();
    EXPECT_THROW(race.Result(), OperationCancelled);
}

TEST(StampingRace, CancelStopsTheRaceLikeTheCaller) {
    CountingSend send(AnnsDisk());
    StampingRace race(send.Worker(), true, {}, {}, {.Stamp = Endless, .Workers = 3});
    race.Cancel();
    EXPECT_THROW(race.Result(), OperationCancelled);
}

// One worker's core error ends the race with that error and stops the others.
TEST(StampingRace, AWorkersErrorStopsTheOthers) {
    std::atomic<int> next{0};
    std::atomic<int> stopped{0};
    {
        StampingRace race(
            [&](const SendOptions& options) -> std::vector<uint8_t> {
                if (next.fetch_add(1) == 0) {
                    std::this_thread::sleep_for(10ms);
                    throw TessarineException(ErrorCode::NotHolder, "You do not hold this disk.");
                }
                return SearchUntilStopped(options, &stopped);
            },
            true, {}, {}, {.Workers = 4});
        EXPECT_TRUE(Reaches(stopped, 3)) << "the error stops the others before anyone asks for the outcome";
        try {
            race.Result();
            ADD_FAILURE() << "the race gave a file";
        } catch (const TessarineException& e) {
            EXPECT_EQ(e.Code(), ErrorCode::NotHolder);
        }
    }
}

// The real send refuses a sender who does not hold the disk before any stamp attempt.
TEST(StampingRace, SenderWhoDoesNotHoldTheDisk) {
    Reports reports;
    try {
        StampingRace::Mine(AnnsDisk(), Ben, Ann.Public(), true, reports.Sink(), {}, {.Stamp = Quick(0)});
        ADD_FAILURE() << "the race gave a file";
    } catch (const TessarineException& e) {
        EXPECT_EQ(e.Code(), ErrorCode::NotHolder);
    }
    EXPECT_TRUE(reports.Totals().empty());
}

// A worker that cannot get its memory ends alone; the race fails with that only when every worker did.
TEST(StampingRace, AllocationFailureEndsOnlyThatWorker) {
    struct Case {
        const char* rule;
        int failing; // of four workers, the first ones run out of memory at once
        bool file;
    };
    const Case cases[] = {
        {"one fails, the others find the stamp", 1, true},
        {"three fail, the last one finds it", 3, true},
        {"all fail: the failure is the outcome", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        std::atomic<int> next{0};
        StampingRace race(
            [&](const SendOptions& options) -> std::vector<uint8_t> {
                if (next.fetch_add(1) < c.failing) {
                    throw Crypto::NotEnoughMemory();
                }
                // Lets the failures land before anyone wins.
                for (uint64_t count = 1; count <= 20; ++count) {
                    options.Progress(count);
                    std::this_thread::sleep_for(1ms);
                }
                return {0x89, 'V', 'M', 'B'};
            },
            true, {}, {}, {.Workers = 4});
        if (c.file) {
            EXPECT_EQ(race.Result(), (std::vector<uint8_t>{0x89, 'V', 'M', 'B'}));
        } else {
            EXPECT_THROW(race.Result(), Crypto::NotEnoughMemory);
        }
    }
}

// Destroying a running race, as the library's shutdown does, stops and joins every worker.
TEST(StampingRace, DestroyedWhileRunningJoinsEveryWorker) {
    CountingSend send(AnnsDisk());
    std::atomic<uint64_t> seen{0};
    {
        StampingRace race(send.Worker(), true, [&](uint64_t total) { seen.store(total); }, {},
                          {.Stamp = Endless, .Workers = 4});
        while (seen.load() < 8) {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(send.started.load(), 4);
    EXPECT_EQ(send.ended.load(), 4) << "every worker has returned";
}

// After a winner, the losers stop within their current attempt and end before the race is gone.
TEST(StampingRace, LosersStopOnceAStampIsFound) {
    std::atomic<int> next{0};
    std::atomic<int> stopped{0};
    {
        StampingRace race(
            [&](const SendOptions& options) -> std::vector<uint8_t> {
                if (next.fetch_add(1) == 0) {
                    return {7};
                }
                return SearchUntilStopped(options, &stopped);
            },
            true, {}, {}, {.Workers = 4});
        EXPECT_TRUE(Reaches(stopped, 3)) << "the winner stops the others before anyone asks for the outcome";
        EXPECT_EQ(race.Result(), std::vector<uint8_t>{7});
    }
}

// Each worker takes its Argon2id memory once for its whole search; none of it outlives the race.
TEST(StampingRace, EveryWorkersMemoryIsGivenBackWhenTheRaceEnds) {
    constexpr int32_t MemoryKiB = 32 * 1024;
    constexpr long WorkerBytes = long(MemoryKiB) * 1024;
    constexpr int Workers = 4;
    const StampParams endless{.MemoryKiB = MemoryKiB, .Iterations = 1, .DifficultyBits = 256};
    const auto disk = AnnsDisk();
    const long before = ProcessStatus("VmRSS:");
    std::mutex lock;
    std::map<std::thread::id, uint64_t> attempts;
    long heldWhileRacing = 0;
    std::stop_source stop;
    {
        StampingRace race(
            [&](const SendOptions& options) {
                SendOptions counted = options;
                counted.Progress = [&](uint64_t count) {
                    {
                        std::lock_guard hold(lock);
                        attempts[std::this_thread::get_id()] = count;
                        // Every worker has hashed twice: all of their memory is in use.
                        const auto twice = [](const auto& worker) { return worker.second >= 2; };
                        if (!stop.stop_requested() && attempts.size() == Workers &&
                            std::all_of(attempts.begin(), attempts.end(), twice)) {
                            heldWhileRacing = ProcessStatus("VmRSS:") - before;
                            stop.request_stop();
                        }
                    }
                    options.Progress(count);
                };
                return disk->Send(Ann, Ben.Public(), counted);
            },
            true, {}, stop.get_token(), {.Stamp = endless, .Workers = Workers});
        EXPECT_THROW(race.Result(), OperationCancelled);
    }
    EXPECT_GE(heldWhileRacing, Workers * WorkerBytes * 3 / 4) << "the workers' memory, as measured";
    EXPECT_LT(ProcessStatus("VmRSS:") - before, WorkerBytes / 2) << "memory still held after the race";
}

// Runs in a child process. The address space is capped to leave room for the Argon2id memory of two
// of the four workers: the other two run out of it at their first attempt and end, and the two with
// memory go on searching. Exits with 0 when so, else says why.
[[noreturn]] void Fail(const char* why) {
    std::fputs(why, stderr);
    std::_Exit(1);
}

[[noreturn]] void RaceWithRoomForTwoWorkers() {
    constexpr int32_t MemoryKiB = 64 * 1024;
    constexpr long WorkerBytes = long(MemoryKiB) * 1024;
    // The rest of what the race maps stays small beside one worker's memory: every thread allocates
    // from one arena, and thread stacks are small.
    mallopt(M_ARENA_MAX, 1);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_setattr_default_np(&attributes);
    const auto disk = AnnsDisk();
    const auto limit = static_cast<rlim_t>(ProcessStatus("VmSize:") + 2 * WorkerBytes + WorkerBytes / 2);
    const rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) {
        Fail("the address space could not be capped");
    }
    std::atomic<int> outOfMemory{0};
    std::atomic<uint64_t> total{0};
    std::stop_source stop;
    StampingRace race(
        [&](const SendOptions& options) {
            try {
                return disk->Send(Ann, Ben.Public(), options);
            } catch (const Crypto::NotEnoughMemory&) {
                outOfMemory.fetch_add(1);
                throw;
            }
        },
        true, [&](uint64_t reported) { total.store(std::max(total.load(), reported)); }, stop.get_token(),
        {.Stamp = {.MemoryKiB = MemoryKiB, .Iterations = 1, .DifficultyBits = 256}, .Workers = 4});
    const auto waitFor = [](auto done) {
        for (int i = 0; i < 30'000 && !done(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return done();
    };
    if (!waitFor([&] { return outOfMemory.load() >= 2; })) {
        Fail("fewer than two workers ran out of memory");
    }
    const uint64_t afterFailures = total.load();
    if (!waitFor([&] { return total.load() >= afterFailures + 4; })) {
        Fail("the workers with memory stopped searching");
    }
    if (outOfMemory.load() != 2) {
        Fail("more than two workers ran out of memory");
    }
    stop.request_stop();
    try {
        race.Result();
        Fail("the race gave a file");
    } catch (const OperationCancelled&) {
        std::_Exit(0);
    } catch (const std::bad_alloc&) {
        Fail("the race ended with the allocation failure");
    }
    Fail("the race ended with another error");
}

TEST(StampingRace, AWorkerWithoutMemoryForItsSearchEndsAlone) {
    EXPECT_EXIT(RaceWithRoomForTwoWorkers(), ::testing::ExitedWithCode(0), "");
}

} // namespace
