// A web browser's side of a download, played by a process of its own for the window's tests.
//
//   tessarine_downloadwriter write <source> <path> <milliseconds> [<final path>]
//     writes the source file's bytes into path a slice at a time, spread over the time given and
//     holding the file open throughout, as a browser holds the file it downloads into; then, when a
//     final path is given, renames path to it, as browsers do with their partial files.
//   tessarine_downloadwriter stall <source> <path> <milliseconds>
//     writes the first half of the source at once, then nothing for the time given while holding
//     the file open, as a download does when the network stalls, then the rest.
//   tessarine_downloadwriter names <folder> <count>
//     makes that many empty files named 0.vimble, 1.vimble, … in the folder, as fast as it can.
//
// Prints "done" once it has finished; anything that fails ends it with code 1 and a line on stderr.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "downloadwriter: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::vector<char> ReadAll(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(std::string("open ") + path);
    }
    std::vector<char> bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            Fail(std::string("read ") + path);
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    return bytes;
}

void WriteAll(int fd, const char* data, size_t size, const char* path) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(std::string("write ") + path);
        }
        data += put;
        size -= size_t(put);
    }
}

void Write(const char* source, const char* path, long milliseconds, const char* finalPath) {
    const std::vector<char> bytes = ReadAll(source);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fail(std::string("open ") + path);
    }
    // A slice every tenth of a second: the file grows steadily, never all at once.
    const long slices = std::max(1L, milliseconds / 100);
    const auto start = std::chrono::steady_clock::now();
    size_t written = 0;
    for (long slice = 1; slice <= slices; ++slice) {
        const size_t until = bytes.size() * size_t(slice) / size_t(slices);
        WriteAll(fd, bytes.data() + written, until - written, path);
        written = until;
        if (slice < slices) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(milliseconds * slice / slices));
        }
    }
    if (::close(fd) != 0) {
        Fail(std::string("close ") + path);
    }
    if (finalPath != nullptr && ::rename(path, finalPath) != 0) {
        Fail(std::string("rename to ") + finalPath);
    }
}

void Stall(const char* source, const char* path, long milliseconds) {
    const std::vector<char> bytes = ReadAll(source);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fail(std::string("open ") + path);
    }
    const size_t half = bytes.size() / 2;
    WriteAll(fd, bytes.data(), half, path);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    WriteAll(fd, bytes.data() + half, bytes.size() - half, path);
    if (::close(fd) != 0) {
        Fail(std::string("close ") + path);
    }
}

void Names(const char* folder, long count) {
    for (long i = 0; i < count; ++i) {
        const std::string path = std::string(folder) + "/" + std::to_string(i) + ".vimble";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            Fail("open " + path);
        }
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && (argc == 5 || argc == 6)) {
        Write(argv[2], argv[3], std::atol(argv[4]), argc == 6 ? argv[5] : nullptr);
    } else if (mode == "stall" && argc == 5) {
        Stall(argv[2], argv[3], std::atol(argv[4]));
    } else if (mode == "names" && argc == 4) {
        Names(argv[2], std::atol(argv[3]));
    } else {
        std::fprintf(stderr,
                     "usage: %s write <source> <path> <ms> [<final>] | stall <source> <path> <ms> | names "
                     "<folder> <count>\n",
                     argv[0]);
        return 2;
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
