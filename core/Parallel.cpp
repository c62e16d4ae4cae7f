#include "core/Parallel.h"

#include "core/TessarineException.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Tessarine::Parallel {

namespace {

// Lowers the atomic to the value unless it is already lower.
void LowerTo(std::atomic<size_t>& bound, size_t value) noexcept {
    size_t seen = bound.load();
    while (value < seen && !bound.compare_exchange_weak(seen, value)) {
    }
}

} // namespace

void ForEachStretch(size_t count, size_t stretch, const std::function<bool(size_t begin, size_t end)>& work,
                    std::stop_token cancel) {
    if (count == 0) {
        return;
    }
    stretch = std::max<size_t>(stretch, 1);
    const size_t stretches = (count + stretch - 1) / stretch;

    std::atomic<size_t> next{0};
    // The first stretch after which nothing is given out.
    std::atomic<size_t> last{std::numeric_limits<size_t>::max()};
    std::mutex failureLock;
    size_t failedStretch = std::numeric_limits<size_t>::max();
    std::exception_ptr failure;
    std::atomic<bool> cancelled{false};

    const auto drain = [&] {
        for (;;) {
            const size_t at = next++;
            if (at >= stretches || at > last.load()) {
                return;
            }
            if (cancel.stop_requested()) {
                cancelled = true;
                return;
            }
            const size_t begin = at * stretch;
            const size_t end = std::min(count, begin + stretch);
            try {
                if (!work(begin, end)) {
                    LowerTo(last, at);
                }
            } catch (...) {
                LowerTo(last, at);
                const std::lock_guard lock(failureLock);
                if (at < failedStretch) {
                    failedStretch = at;
                    failure = std::current_exception();
                }
            }
        }
    };

    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t helpers = std::min(cores, stretches) - 1;
    {
        std::vector<std::jthread> threads;
        threads.reserve(helpers);
        for (size_t i = 0; i < helpers; ++i) {
            try {
                threads.emplace_back(drain);
            } catch (const std::system_error&) {
                break; // no more threads to be had: the ones there do the work
            }
        }
        drain();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (cancelled) {
        throw OperationCancelled();
    }
}

} // namespace Tessarine::Parallel
