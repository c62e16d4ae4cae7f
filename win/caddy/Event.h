#pragma once
// A list of callbacks raised synchronously, in the order they subscribed. Only the owner raises it.

#include <functional>
#include <vector>

namespace Tessarine::Win::Caddy {

template <typename Owner, typename... Args>
class Event {
public:
    using Callback = std::function<void(Args...)>;

    void Subscribe(Callback callback) { callbacks.push_back(std::move(callback)); }

private:
    friend Owner;

    void Raise(Args... args) const {
        // By index, and only those subscribed before the raise: a callback may subscribe another.
        const size_t count = callbacks.size();
        for (size_t i = 0; i < count; ++i) {
            callbacks[i](args...);
        }
    }

    std::vector<Callback> callbacks;
};

} // namespace Tessarine::Win::Caddy
