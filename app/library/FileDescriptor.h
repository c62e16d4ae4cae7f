#pragma once
// An open file descriptor that is closed when it goes, for the library's writers of files.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace Tessarine::Win::App {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd >= 0)
                ::close(fd);
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }

    int Get() const noexcept { return fd; }
    bool IsOpen() const noexcept { return fd >= 0; }

    // Closes now and reports close's own failure, which for a file just written can be the first
    // sign that its data did not reach the disk.
    int Close() noexcept { return ::close(std::exchange(fd, -1)); }

private:
    int fd;
};

// Writes every byte and makes them durable; 0, or the errno value of the step that failed.
inline int Fill(const FileDescriptor& file, std::span<const uint8_t> bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(file.Get(), bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += static_cast<size_t>(put);
    }
    return ::fsync(file.Get()) != 0 ? errno : 0;
}

} // namespace Tessarine::Win::App
