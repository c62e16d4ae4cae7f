#pragma once
// Preparing a send: one stamping worker per usable processor, each running the core's send from its
// own random nonce, the first stamped file winning. The workers share one stop signal, linked to the
// caller's, and one running total of attempts for the progress display.

#include "core/Disk.h"
#include "core/KeyPair.h"
#include "core/PublicKey.h"
#include "core/SendOptions.h"
#include "core/Stamper.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace Tessarine::Win::App {

struct RaceSettings {
    StampParams Stamp = StampParams::Default;
    // 0: one worker per usable processor.
    int Workers = 0;
};

class StampingRace {
public:
    // Called on a worker's thread with the running total of every worker's attempts. Reports from
    // different workers may arrive out of order, so a later call can carry a smaller total. An
    // exception it throws ends its worker with that error, and so the race.
    using Progress = std::function<void(uint64_t total)>;
    // What each worker runs: a send made with these options (their stop signal, progress and seal
    // set by the race), giving the complete file bytes.
    using Worker = std::function<std::vector<uint8_t>(const SendOptions& options)>;

    // Starts the race for the disk's file in transit from own to recipient. The disk is read by every
    // worker and must not change while they run; its volume hash is computed here, before they start.
    StampingRace(std::shared_ptr<const Disk> disk, const KeyPair& own, const PublicKey& recipient, bool seal,
                 Progress progress, std::stop_token cancel, const RaceSettings& settings = {});
    // Starts the race with one copy of any worker per settings.Workers, or per usable processor.
    StampingRace(Worker worker, bool seal, Progress progress, std::stop_token cancel,
                 const RaceSettings& settings = {});

    StampingRace(const StampingRace&) = delete;
    StampingRace& operator=(const StampingRace&) = delete;
    // Stops every worker and waits for each to end; none outlives the race. A worker ends within the
    // attempt it has begun.
    ~StampingRace();

    // Waits for the outcome, once: the first worker's file; or the first error other than a
    // cancellation or an allocation failure; or OperationCancelled when the caller's signal or
    // Cancel stopped the race (even when a file was found just then). A worker that runs out of
    // memory ends alone and the others go on; when every worker ended that way, that failure is
    // the outcome. Returns without waiting for the losers, which stop within their current attempt.
    std::vector<uint8_t> Result();

    // The same as the caller's signal: stops the race, whose outcome is then a cancellation.
    void Cancel() noexcept;

    // Processors this process may run on; at least 1.
    static int UsableProcessors() noexcept;

    // The whole race in one call: waits for the outcome and for every worker to end.
    static std::vector<uint8_t> Mine(std::shared_ptr<const Disk> disk, const KeyPair& own,
                                     const PublicKey& recipient, bool seal, Progress progress,
                                     std::stop_token cancel, const RaceSettings& settings = {});

private:
    void Start(int count);
    void Run() noexcept;
    void AddWorkerProgress(uint64_t& lastCount, uint64_t count);
    void Ended(std::optional<std::vector<uint8_t>> file, std::exception_ptr error, bool outOfMemory);

    Worker worker;
    Progress progress;
    SendOptions options;
    std::stop_source stop;
    std::atomic<uint64_t> total{0};

    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by mutex.
    int running = 0;
    bool cancelled = false;
    std::optional<std::vector<uint8_t>> winner;
    std::exception_ptr failure;
    std::exception_ptr outOfMemory;

    // Last members: the caller's signal and the threads go first when the race is destroyed.
    std::optional<std::stop_callback<std::function<void()>>> linked;
    std::vector<std::jthread> workers;
};

} // namespace Tessarine::Win::App
