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
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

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

void SyncFolder(const FileDescriptor& folder, const fs::path& shown) {
    // Some file systems cannot sync a folder (EINVAL); the files are then as safe as they allow.
    if (::fsync(folder.Get()) != 0 && errno != EINVAL)
        throw IoError::FromErrno("write", shown, errno);
}

// What a folder on the way to the Trash is to the program, which decides who may own it and who
// else may change it.
enum class Role {
    // The Trash or one of its two folders: the user's alone. The user's own one with a looser mode
    // is made private, as the home's folders are.
    Trash,
    // The data folder the Trash lies in, or a folder made on the way to it: the user's, and nobody
    // else may change what is in it, or they could put a Trash of their own in place of the user's.
    // It is left as it is, as every program of the user's keeps its data there too.
    Data,
    // The folder that already exists above a data folder being made: the user's or the system's,
    // and nobody else may move what the program makes in it (shared folders such as /tmp keep what
    // is the user's by their sticky bit).
    Above,
};

// Where a link in place of a folder leads, for the sentence that refuses it.
std::string LinkTarget(const FileDescriptor& folder) {
    std::error_code error;
    const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.Get()), error);
    return error ? std::string("a folder") : target.string();
}

// Refuses a folder the program would put the user's file in, or make the Trash in, that someone
// else could read or change; shown is the path as the user knows it, a link if isLink.
void CheckOwnership(const FileDescriptor& folder, const fs::path& shown, bool isLink, Role role) {
    struct stat status {};
    if (::fstat(folder.Get(), &status) != 0)
        throw IoError::FromErrno("use the folder", shown, errno);
    // A link is named with where it leads, which is what was found wanting.
    const auto refuse = [&](const std::string& itself, const std::string& throughLink, int code) {
        const std::string why = isLink ? "it leads to " + LinkTarget(folder) + throughLink : itself;
        return IoError("Could not use the folder " + shown.string() + ": " + why, code);
    };
    const bool own = status.st_uid == ::geteuid();
    if (!own && !(role == Role::Above && status.st_uid == 0))
        throw refuse("it belongs to another user.", ", which belongs to another user.", EPERM);
    if (role == Role::Trash) {
        if ((status.st_mode & 077) != 0 && ::fchmod(folder.Get(), status.st_mode & 07700) != 0)
            throw IoError::FromErrno("make private", shown, errno);
        return;
    }
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && !(role == Role::Above && (status.st_mode & S_ISVTX) != 0))
        throw refuse("other users can add and remove files in it.",
                     ", in which other users can add and remove files.", EACCES);
}

bool IsLink(int parent, const char* name) {
    struct stat status {};
    return ::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// The folder of this name in the one held, made private when missing, and checked. A link in its
// place is the user's to make: it is followed, and where it leads is what is checked. Whatever is
// done in the folder afterwards goes through the descriptor, so a name swapped after the check
// sends nothing elsewhere.
FileDescriptor OpenChecked(const FileDescriptor& parent, const fs::path& parentShown, const std::string& name,
                           Role role) {
    const fs::path shown = parentShown / name;
    constexpr int Flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    FileDescriptor folder(::openat(parent.Get(), name.c_str(), Flags));
    if (!folder.IsOpen() && errno == ENOENT) {
        if (::mkdirat(parent.Get(), name.c_str(), PrivateFolderMode) != 0 && errno != EEXIST)
            throw IoError::FromErrno("create the folder", shown, errno);
        folder = FileDescriptor(::openat(parent.Get(), name.c_str(), Flags));
    }
    if (!folder.IsOpen())
        throw IoError::FromErrno("use the folder", shown, errno);
    CheckOwnership(folder, shown, IsLink(parent.Get(), name.c_str()), role);
    return folder;
}

// The data folder the Trash lies in, checked; when missing, it is made private, with whatever
// is missing above it, in the nearest folder that exists.
FileDescriptor OpenDataFolder(const fs::path& data) {
    constexpr int Flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const auto isLink = [](const fs::path& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    };
    FileDescriptor folder(::open(data.c_str(), Flags));
    if (folder.IsOpen()) {
        CheckOwnership(folder, data, isLink(data), Role::Data);
        return folder;
    }
    if (errno != ENOENT)
        throw IoError::FromErrno("use the folder", data, errno);
    std::vector<std::string> missing;
    fs::path above = data;
    while (!folder.IsOpen()) {
        if (!above.has_relative_path() || above == ".")
            throw IoError::FromErrno("create the folder", data, ENOENT);
        missing.push_back(above.filename().string());
        above = above.parent_path();
        if (above.empty())
            above = ".";
        folder = FileDescriptor(::open(above.c_str(), Flags));
        if (!folder.IsOpen() && errno != ENOENT)
            throw IoError::FromErrno("create the folder", data, errno);
    }
    CheckOwnership(folder, above, isLink(above), Role::Above);
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        FileDescriptor made = OpenChecked(folder, above, *name, Role::Data);
        above /= *name;
        folder = std::move(made);
    }
    return folder;
}

// Fills a new file of this name in the folder held, which must not exist, with the bytes and the
// times. The content comes to the name only when complete where the file system allows it; false
// when the name was taken meanwhile, with nothing made.
bool WriteNew(const FileDescriptor& directory, const fs::path& folder, const std::string& name,
              std::span<const uint8_t> bytes, std::chrono::system_clock::time_point modified) {
    const fs::path path = folder / name;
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
    // The Trash is put where the user and only the user can reach it: whoever else could read or
    // change a folder on the way could read the names of the user's contacts, or delete what may
    // be the only copy of a disk.
    fs::path trash = folder.lexically_normal();
    if (!trash.has_filename())
        trash = trash.parent_path();
    const fs::path dataFolder = trash.has_parent_path() ? trash.parent_path() : fs::path(".");
    const FileDescriptor data = OpenDataFolder(dataFolder);
    const FileDescriptor trashFolder = OpenChecked(data, dataFolder, trash.filename().string(), Role::Trash);
    const FileDescriptor filesFolder = OpenChecked(trashFolder, folder, "files", Role::Trash);
    const FileDescriptor notesFolder = OpenChecked(trashFolder, folder, "info", Role::Trash);
    const fs::path files = folder / "files";
    const fs::path notes = folder / "info";

    const std::string note = "[Trash Info]\nPath=" + EscapedPath(restoreFolder / name) +
                             "\nDeletionDate=" + LocalDate(std::chrono::system_clock::now()) + "\n";
    const std::span<const uint8_t> noteBytes(reinterpret_cast<const uint8_t*>(note.data()), note.size());
    for (int attempt = 1; attempt <= MaxNames; ++attempt) {
        const std::string candidate = Candidate(name, attempt);
        const std::string noteName = candidate + std::string(NoteExtension);
        const fs::path notePath = notes / noteName;
        // The note first, made by this call alone: that reserves the name against every other
        // program trashing a file of the same name at the same moment.
        FileDescriptor reserved(::openat(notesFolder.Get(), noteName.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PrivateFileMode));
        if (!reserved.IsOpen()) {
            if (errno == EEXIST)
                continue;
            throw IoError::FromErrno("write", notePath, errno);
        }
        const auto dropNote = [&] {
            if (reserved.IsOpen())
                reserved.Close();
            ::unlinkat(notesFolder.Get(), noteName.c_str(), 0);
        };
        try {
            // A file of the name without its note, which another program's trashing cut short
            // left, is not ours to replace.
            struct stat existing {};
            if (::fstatat(filesFolder.Get(), candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 ||
                errno != ENOENT) {
                dropNote();
                continue;
            }
            if (const int error = Fill(reserved, noteBytes); error != 0)
                throw IoError::FromErrno("write", notePath, error);
            if (reserved.Close() != 0)
                throw IoError::FromErrno("write", notePath, errno);
            if (!WriteNew(filesFolder, files, candidate, bytes, modified)) {
                dropNote();
                continue;
            }
            try {
                SyncFolder(filesFolder, files);
                SyncFolder(notesFolder, notes);
            } catch (...) {
                ::unlinkat(filesFolder.Get(), candidate.c_str(), 0);
                throw;
            }
        } catch (...) {
            dropNote();
            throw;
        }
        return files / candidate;
    }
    throw IoError("The Trash has no name left for " + name + ": every name from " + Candidate(name, 1) + " to " +
                      Candidate(name, MaxNames) + " is taken in " + folder.string() + ".",
                  EEXIST);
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
