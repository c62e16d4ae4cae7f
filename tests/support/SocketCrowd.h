#pragma once
// Local clients crowding a hand-off socket, for the tests and the benchmark of the listener under
// load.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace Tessarine::Testing {

// Other local processes crowding the socket, from threads of their own until destroyed: connections
// that send nothing, kept open and made again whenever the listener closes one, and clients that
// reconnect the moment the listener lets them go.
class SocketCrowd {
public:
    SocketCrowd(std::filesystem::path socketPath, int idle, int reconnecting) : socketPath(std::move(socketPath)) {
        if (idle > 0) {
            threads.emplace_back([this, idle](std::stop_token stop) { HoldIdle(stop, idle); });
        }
        for (int i = 0; i < reconnecting; ++i) {
            threads.emplace_back([this](std::stop_token stop) { Reconnect(stop); });
        }
    }

private:
    int Connect(bool blocking) const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.native().copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void HoldIdle(std::stop_token stop, int count) {
        std::vector<int> held;
        while (!stop.stop_requested()) {
            std::erase_if(held, [](int fd) {
                char byte;
                ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
                bool closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                if (closed) {
                    ::close(fd);
                }
                return closed;
            });
            while (static_cast<int>(held.size()) < count) {
                int fd = Connect(false);
                if (fd < 0) {
                    break;
                }
                held.push_back(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int fd : held) {
            ::close(fd);
        }
    }

    void Reconnect(std::stop_token stop) {
        while (!stop.stop_requested()) {
            int fd = Connect(true);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            pollfd polled{.fd = fd, .events = POLLIN, .revents = 0};
            while (!stop.stop_requested() && ::poll(&polled, 1, 20) == 0) {
            }
            ::close(fd);
        }
    }

    std::filesystem::path socketPath;
    std::vector<std::jthread> threads;
};

} // namespace Tessarine::Testing
