#pragma once
// A plain event: subscribers are called in the order they subscribed, on the thread that raises
// it. Only the owning class raises it.

#include <functional>
#include <utility>
#include <vector>

namespace Tessarine::Win::App {

class Library;

template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    void Subscribe(Handler handler) { handlers.push_back(std::move(handler)); }

private:
    friend class Library;

    // A subscriber may subscribe another while it runs; that one is first called next time.
    void Raise(const Args&... args) const {
        const std::vector<Handler> current = handlers;
        for (const Handler& handler : current)
            handler(args...);
    }

    std::vector<Handler> handlers;
};

} // namespace Tessarine::Win::App
