#pragma once
// A file handed to other programs through a small file system of this program's own, mounted over
// the folder the file lies in: the path stays the same, but every byte another program reads passes
// through here. So the program learns that one of them has read the whole file, which a plain file
// cannot tell: a program that only looks at its first bytes, or opens it and gives up (a name
// already taken, a folder it may not write), has not.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace Tessarine::Win::Native {

class ServedFile {
public:
    // Serves the regular file read-only with the bytes, permissions and times it has now (those of
    // the folder with it), over its folder, which must hold
    // nothing else that anyone needs while it is served. None when this system cannot mount such a
    // file system (no FUSE device, no fusermount3) or the file cannot be read; the plain file then
    // stays where it is.
    static std::unique_ptr<ServedFile> Serve(const std::filesystem::path& file);

    // Unmounts and stops serving: a program that still holds the file open reads no more of it.
    ~ServedFile();
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;

    // True once one opening of the file has read every byte of it, in any order, and, for a file of
    // at most 64 KiB, which a program may read whole just to learn what it is, then asked for more
    // at its end as a copy does, and has then been closed; or once the file was removed after one
    // opening had read every byte, as a program does that moves it away. Any thread.
    bool WholeRead() const;

    // A descriptor that becomes readable once WholeRead holds, for the UI thread's event loop.
    int WholeReadSignal() const;

    class Server;

private:
    explicit ServedFile(std::unique_ptr<Server> server);
    std::unique_ptr<Server> server;
};

} // namespace Tessarine::Win::Native
