// Preparing a send: the checks on the UI thread, then the stamping race on worker threads, whose
// file becomes the prepared send that finishing moves into the outbox.

#include "app/library/Library.h"
#include "app/library/StampingRace.h"

#include <exception>
#include <utility>

namespace Tessarine::Win::App {

Library::~Library() {
    // Each thread's stop request reaches its race, which ends within the attempt it has begun.
    for (Preparation& preparation : preparing)
        preparation.thread.request_stop();
    preparing.clear();
}

std::shared_future<void> Library::SendPrepareAsync(std::string_view fileId, const PublicKey& to, bool seal,
                                                   SendProgress progress, std::stop_token cancel) {
    std::promise<void> done;
    std::shared_future<void> task = done.get_future().share();
    DiskPtr disk = Find(fileId);
    if (!disk) {
        done.set_exception(std::make_exception_ptr(AppError("That disk is not in the caddy.")));
        return task;
    }
    if (to == key.Public()) {
        done.set_exception(std::make_exception_ptr(AppError("That is your own key.")));
        return task;
    }

    std::erase_if(preparing, [](const Preparation& preparation) { return preparation.ended->load(); });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The disk is shared, never changed: the library replaces held disks rather than edit them.
    std::jthread thread([this, fileId = std::string(fileId), disk, own = key, to, seal, progress = std::move(progress),
                         cancel = std::move(cancel), done = std::move(done),
                         ended](std::stop_token shutdown) mutable {
        try {
            std::stop_source stop;
            std::stop_callback byCaller(cancel, [&stop] { stop.request_stop(); });
            std::stop_callback byShutdown(shutdown, [&stop] { stop.request_stop(); });
            std::vector<uint8_t> file = StampingRace::Mine(disk, own, to, seal, std::move(progress), stop.get_token(),
                                                           RaceSettings{.Stamp = stamp});
            KeepPrepared(fileId, PreparedSend{std::make_shared<const std::vector<uint8_t>>(std::move(file)), disk, to});
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
        ended->store(true);
    });
    preparing.push_back(Preparation{std::move(ended), std::move(thread)});
    return task;
}

} // namespace Tessarine::Win::App
