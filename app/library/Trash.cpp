#include "app/library/Trash.h"

#include "app/library/FileDescriptor.h"
#include "app/library/Files.h"
#include "app/library/IoError.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Tessarine::Win::App {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NoteExtension = ".trashinfo";
// A file name's most bytes on Linux file systems; the note's name is the longer of the two.
constexpr size_t MaxNameBytes = 255;
// Names tried before giving up on a trash whose every name seems taken.
constexpr int MaxNames = 1000;

// The name cut, never inside a character, so that its note's name fits the file system.
std::string Fitted(std::string stem, std::string_view tail) {
    const size_t room = MaxNameBytes - NoteExtension.size() - tail.size();
    if (stem.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<uint8_t>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return stem + std::string(tail);
}

// The name in the trash of the attempt'th try: the name itself, then "stem.2.vimble" and so on,
// keeping the extension that tells what the file is.
std::string Candidate(const std::string& name, int attempt) {
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    if (attempt == 1)
        return Fitted(stem, extension);
    return Fitted(stem, "." + std::to_string(attempt) + extension);
}

void SyncFolder(const fs::path& folder) {
    const FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle.IsOpen())
        throw IoError::FromErrno("write", folder, errno);
    // Some file systems cannot sync a folder (EINVAL); the files are then as safe as they allow.
    if (::fsync(handle.Get()) != 0 && errno != EINVAL)
        throw IoError::FromErrno("write", folder, errno);
}

// Fills a new file of this name in the folder, which must not exist, with the bytes and the times.
// The content comes to the name only when complete where the file system allows it; false when the
// name was taken meanwhile, with nothing made.
bool WriteNew(const fs::path& folder, const std::string& name, std::span<const uint8_t> bytes,
              std::chrono::system_clock::time_point modified) {
    const fs::path path = folder / name;
    const FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.IsOpen())
        throw IoError::FromErrno("write", path, errno);
    FileDescriptor file(::openat(directory.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, PrivateFileMode));
    const bool unnamed = file.IsOpen();
    if (!unnamed) {
        // EISDIR from kernels that know no O_TMPFILE, EOPNOTSUPP from file systems without it.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw IoError::FromErrno("write", path, errno);
    }
    FileDescriptor named(unnamed ? -1
                                 : ::openat(directory.Get(), name.c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PrivateFileMode));
    if (!unnamed && !named.IsOpen()) {
        if (errno == EEXIST)
            return false;
        throw IoError::FromErrno("write", path, errno);
    }
    const FileDescriptor& written = unnamed ? file : named;
    const int fd = written.Get();
    const auto fail = [&](int error) {
        if (!unnamed)
            ::unlinkat(directory.Get(), name.c_str(), 0);
        return IoError::FromErrno("write", path, error);
    };
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count();
    const timespec times[2] = {{0, UTIME_NOW}, {time_t(seconds), 0}};
    if (const int error = Fill(written, bytes); error != 0)
        throw fail(error);
    if (::fchmod(fd, PrivateFileMode) != 0 || ::futimens(fd, times) != 0)
        throw fail(errno);
    if (unnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), directory.Get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                return false;
            throw IoError::FromErrno("write", path, errno);
        }
    } else if (named.Close() != 0) {
        throw fail(errno);
    }
    return true;
}

} // namespace

Trash::Trash(fs::path folder, fs::path restoreFolder)
    : folder(std::move(folder)), restoreFolder(std::move(restoreFolder)) {}

Trash Trash::OfUser() {
    fs::path home;
    if (const char* value = std::getenv("HOME"); value && *value) {
        home = value;
    } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
        home = user->pw_dir;
    }
    if (home.empty())
        return Trash({}, {});
    // A relative value is no data folder and is ignored, as every desktop does.
    const char* data = std::getenv("XDG_DATA_HOME");
    const fs::path dataHome = data && *data && fs::path(data).is_absolute() ? fs::path(data) : home / ".local/share";
    return Trash(dataHome / "Trash", home);
}

fs::path Trash::Put(const std::string& name, std::span<const uint8_t> bytes,
                    std::chrono::system_clock::time_point modified) const {
    if (folder.empty())
        throw IoError("There is no Trash to put " + name + " in: your home folder could not be found.");
    const fs::path files = folder / "files";
    const fs::path notes = folder / "info";
    // The user's own folders, which may be reached through links they made.
    CreatePrivateFolder(files, FolderLinks::Followed);
    CreatePrivateFolder(notes, FolderLinks::Followed);

    const std::string note = "[Trash Info]\nPath=" + EscapedPath(restoreFolder / name) +
                             "\nDeletionDate=" + LocalDate(std::chrono::system_clock::now()) + "\n";
    const std::span<const uint8_t> noteBytes(reinterpret_cast<const uint8_t*>(note.data()), note.size());
    for (int attempt = 1; attempt <= MaxNames; ++attempt) {
        const std::string candidate = Candidate(name, attempt);
        const fs::path notePath = notes / (candidate + std::string(NoteExtension));
        // The note first, made by this call alone: that reserves the name against every other
        // program trashing a file of the same name at the same moment.
        FileDescriptor reserved(
            ::open(notePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PrivateFileMode));
        if (!reserved.IsOpen()) {
            if (errno == EEXIST)
                continue;
            throw IoError::FromErrno("write", notePath, errno);
        }
        const auto dropNote = [&] {
            if (reserved.IsOpen())
                reserved.Close();
            ::unlink(notePath.c_str());
        };
        try {
            // A file of the name without its note, which another program's trashing cut short
            // left, is not ours to replace.
            struct stat existing {};
            if (::lstat((files / candidate).c_str(), &existing) == 0 || errno != ENOENT) {
                dropNote();
                continue;
            }
            if (const int error = Fill(reserved, noteBytes); error != 0)
                throw IoError::FromErrno("write", notePath, error);
            if (reserved.Close() != 0)
                throw IoError::FromErrno("write", notePath, errno);
            if (!WriteNew(files, candidate, bytes, modified)) {
                dropNote();
                continue;
            }
            try {
                SyncFolder(files);
                SyncFolder(notes);
            } catch (...) {
                ::unlink((files / candidate).c_str());
                throw;
            }
        } catch (...) {
            dropNote();
            throw;
        }
        return files / candidate;
    }
    throw IoError::FromErrno("write", files / name, EEXIST);
}

std::string Trash::EscapedPath(const fs::path& path) {
    static constexpr std::string_view Marks = "-_.!~*'()/";
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : path.native()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || Marks.find(c) != std::string_view::npos;
        if (plain) {
            escaped.push_back(c);
        } else {
            escaped.push_back('%');
            escaped.push_back(Hex[byte >> 4]);
            escaped.push_back(Hex[byte & 0x0F]);
        }
    }
    return escaped;
}

std::string Trash::LocalDate(std::chrono::system_clock::time_point when) {
    const time_t seconds = std::chrono::system_clock::to_time_t(when);
    tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(text, length);
}

} // namespace Tessarine::Win::App
