#pragma once
// A terminal as a user has one: a command runs on the far side of a pseudo-terminal, what it writes
// there is read as the user would see it, and lines are typed into it as from a keyboard.

#include <chrono>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Tessarine::Win::App::Testing {

class Terminal {
public:
    // Runs command[0] (a path) with the rest as its arguments and exactly this environment, each
    // entry "NAME=value", in the folder given (this process's own when none is).
    Terminal(const std::vector<std::string>& command, const std::vector<std::string>& environment,
             const std::string& folder = {}) {
        // Made before the fork: the child of a process with threads may only call exec.
        std::vector<char*> arguments;
        for (const std::string& argument : command) {
            arguments.push_back(const_cast<char*>(argument.c_str()));
        }
        arguments.push_back(nullptr);
        std::vector<char*> variables;
        for (const std::string& variable : environment) {
            variables.push_back(const_cast<char*>(variable.c_str()));
        }
        variables.push_back(nullptr);
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 160;
        child = ::forkpty(&master, nullptr, nullptr, &size);
        if (child == 0) {
            if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
                ::_exit(126);
            }
            ::execve(arguments[0], arguments.data(), variables.data());
            ::_exit(127);
        }
        if (child < 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
    }

    ~Terminal() {
        if (!status) {
            // The command leads a session of its own: everything it started is in its group.
            ::kill(-child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
        ::close(master);
    }

    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Waits until the text is shown after everything awaited before; from then on it counts as read.
    bool Expect(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const size_t at = shown.find(text, awaited); at != std::string::npos) {
                awaited = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            Take(std::chrono::milliseconds(50));
        }
    }

    // A line typed and Enter pressed.
    void Type(const std::string& line) {
        const std::string keys = line + "\r";
        size_t written = 0;
        while (written < keys.size()) {
            const ssize_t n = ::write(master, keys.data() + written, keys.size() - written);
            if (n <= 0) {
                throw std::runtime_error("the terminal takes no more keys");
            }
            written += size_t(n);
        }
    }

    // The command's exit code, or none when it has not ended within the timeout (or ended on a
    // signal).
    std::optional<int> Exit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!status) {
            int raw = 0;
            if (::waitpid(child, &raw, WNOHANG) == child) {
                status = raw;
                break;
            }
            if (std::chrono::steady_clock::now() > end) {
                return std::nullopt;
            }
            Take(std::chrono::milliseconds(50));
        }
        // What was written just before the end.
        Take(std::chrono::milliseconds(100));
        return WIFEXITED(*status) ? std::optional<int>(WEXITSTATUS(*status)) : std::nullopt;
    }

    // Everything the terminal has shown, its line ends as "\n".
    const std::string& Shown() const { return shown; }

private:
    void Take(std::chrono::milliseconds wait) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, int(wait.count())) <= 0 || (ready.revents & POLLIN) == 0) {
            if (ready.revents & (POLLHUP | POLLERR)) {
                // Nobody holds the other side any more: nothing more will come.
                std::this_thread::sleep_for(wait);
            }
            return;
        }
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\r') {
                shown.push_back(buffer[i]);
            }
        }
    }

    int master = -1;
    pid_t child = -1;
    std::optional<int> status;
    std::string shown;
    size_t awaited = 0;
};

} // namespace Tessarine::Win::App::Testing
