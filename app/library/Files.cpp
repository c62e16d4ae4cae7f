#include "app/library/Files.h"

#include "app/library/FileDescriptor.h"
#include "app/library/IoError.h"
#include "core/Crypto.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Tessarine::Win::App {
namespace {

constexpr std::string_view TemporarySuffix = ".tmp";

std::string GroupThousands(uint64_t value) {
    std::string digits = std::to_string(value);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

IoError ReadRuleError(const std::filesystem::path& path, std::string_view reason, int code) {
    return IoError("Could not read " + path.string() + ": " + std::string(reason), code);
}

std::optional<std::vector<uint8_t>> ReadFile(const std::filesystem::path& path, size_t maxBytes,
                                             FileAccess access, bool missingIsNone) {
    // O_NONBLOCK keeps open() itself from waiting for a writer when the path is a FIFO.
    const int noFollow = access == FileAccess::Any ? 0 : O_NOFOLLOW;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow));
    if (!file.IsOpen()) {
        if (errno == ENOENT && missingIsNone)
            return std::nullopt;
        if (errno == ELOOP && noFollow != 0)
            throw ReadRuleError(path, "it is a symbolic link.", ELOOP);
        throw IoError::FromErrno("read", path, errno);
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0)
        throw IoError::FromErrno("read", path, errno);
    if (S_ISDIR(status.st_mode))
        throw ReadRuleError(path, "it is a folder.", EISDIR);
    if (!S_ISREG(status.st_mode))
        throw ReadRuleError(path, "it is not a regular file.", EINVAL);
    if (access == FileAccess::OwnPrivate) {
        if (status.st_uid != ::geteuid())
            throw ReadRuleError(path, "it belongs to another user.", EPERM);
        if ((status.st_mode & 077) != 0 && ::fchmod(file.Get(), PrivateFileMode) != 0)
            throw IoError::FromErrno("make private", path, errno);
    }
    if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > maxBytes)
        throw ReadRuleError(path, "it is larger than " + GroupThousands(maxBytes) + " bytes.", EFBIG);

    // One byte more than the size found, so that a file growing under us is noticed rather than cut.
    std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size) + 1);
    size_t total = 0;
    while (total < bytes.size()) {
        ssize_t got = ::read(file.Get(), bytes.data() + total, bytes.size() - total);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw IoError::FromErrno("read", path, errno);
        }
        if (got == 0)
            break;
        total += static_cast<size_t>(got);
    }
    if (total > static_cast<size_t>(status.st_size))
        throw ReadRuleError(path, "it changed while it was being read.", EIO);
    bytes.resize(total);
    return bytes;
}

FileIdentity IdentityOf(const FileDescriptor& file, std::string_view action, const std::filesystem::path& shown) {
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0)
        throw IoError::FromErrno(action, shown, errno);
    return FileIdentity{status.st_dev, status.st_ino};
}

// A rename is durable only once the folder's entry is on disk. Some file systems cannot sync a
// folder (EINVAL); the file itself is then as safe as they allow.
void SyncFolder(const FileDescriptor& folder, std::string_view action, const std::filesystem::path& shown) {
    if (::fsync(folder.Get()) != 0 && errno != EINVAL)
        throw IoError::FromErrno(action, shown, errno);
}

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? "." : folder;
}

FileDescriptor OpenFolder(const std::filesystem::path& folder, std::string_view action,
                          const std::filesystem::path& shown) {
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        throw IoError::FromErrno(action, shown, errno);
    return FileDescriptor(handle);
}

// Fills a new file of a temporary name, makes it durable and closes it; beforeNamed, when given,
// hears of it first. On any failure the new file is removed. Errors name the path as the caller's
// user knows it.
void FillNamed(FileDescriptor& file, const std::filesystem::path& temporary, std::span<const uint8_t> bytes,
               std::string_view action, const std::filesystem::path& shown, const BeforeNamed& beforeNamed = {}) {
    auto fail = [&](int errnoValue) {
        if (file.IsOpen())
            file.Close();
        ::unlink(temporary.c_str());
        return IoError::FromErrno(action, shown, errnoValue);
    };
    if (const int error = Fill(file, bytes); error != 0)
        throw fail(error);
    if (beforeNamed) {
        try {
            beforeNamed(IdentityOf(file, action, shown));
        } catch (...) {
            file.Close();
            ::unlink(temporary.c_str());
            throw;
        }
    }
    if (file.Close() != 0)
        throw fail(errno);
}

// Renames the filled file over the target, then syncs the folder, so that after a crash or power
// loss the target holds either its old or its new content in full. On failure the new file is
// removed and nothing else is touched.
void Replace(const std::filesystem::path& temporary, const std::filesystem::path& target, std::string_view action,
             const std::filesystem::path& shown) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw IoError::FromErrno(action, shown, error);
    }
    SyncFolder(OpenFolder(FolderOf(target), action, shown), action, shown);
}

void FillAndReplace(FileDescriptor& file, const std::filesystem::path& temporary,
                    const std::filesystem::path& target, std::span<const uint8_t> bytes, std::string_view action,
                    const std::filesystem::path& shown, const BeforeNamed& beforeNamed = {}) {
    FillNamed(file, temporary, bytes, action, shown, beforeNamed);
    Replace(temporary, target, action, shown);
}

// Links a chosen path may pass through before they count as a loop, as the kernel's own limit.
constexpr int MaxLinks = 40;

// Where a save to the chosen path lands: the path itself or, through its symbolic links, the file
// they name, which need not exist yet. Only links in the last component are followed here; the
// folders above are the kernel's to resolve.
std::filesystem::path SaveTarget(const std::filesystem::path& chosen) {
    std::filesystem::path target = chosen;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return target;
        if (links == MaxLinks)
            throw IoError::FromErrno("save", chosen, ELOOP);
        std::error_code error;
        const std::filesystem::path named = std::filesystem::read_symlink(target, error);
        if (error)
            throw IoError::FromErrno("save", chosen, error.value());
        target = named.is_absolute() ? named : target.parent_path() / named;
    }
}

// A hidden name beside the target that nothing has yet: the target's name, cut to leave room within
// the file system's 255 bytes, and random digits.
std::string TemporaryNameBeside(const std::filesystem::path& target) {
    std::string name = "." + target.filename().string().substr(0, 200) + ".";
    std::array<uint8_t, 8> random{};
    Crypto::RandomBytes(random);
    constexpr char digits[] = "0123456789abcdef";
    for (uint8_t byte : random) {
        name.push_back(digits[byte >> 4]);
        name.push_back(digits[byte & 0x0F]);
    }
    return name.append(TemporarySuffix);
}

// A new file of a hidden name beside the target that nothing had, made by this call alone (O_EXCL):
// its path and its descriptor, open for writing.
std::pair<std::filesystem::path, FileDescriptor> CreateBeside(const std::filesystem::path& target, mode_t mode,
                                                              std::string_view action,
                                                              const std::filesystem::path& shown) {
    const std::filesystem::path folder = FolderOf(target);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::filesystem::path temporary = folder / TemporaryNameBeside(target);
        const int created = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (created >= 0)
            return {std::move(temporary), FileDescriptor(created)};
        if (errno != EEXIST)
            throw IoError::FromErrno(action, shown, errno);
    }
    throw IoError::FromErrno(action, shown, EEXIST);
}

} // namespace

void WriteAtomic(const std::filesystem::path& path, std::span<const uint8_t> bytes, mode_t mode) {
    std::filesystem::path temporary = path;
    temporary += TemporarySuffix;

    // A ".tmp" left by a crash is ours to replace; O_EXCL then makes sure we write a file we created.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        throw IoError::FromErrno("write", path, errno);
    FileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!file.IsOpen())
        throw IoError::FromErrno("write", path, errno);
    FillAndReplace(file, temporary, path, bytes, "write", path);
}

namespace {

// For a file system without unnamed files: a hidden file of a name nothing has yet, beside the
// target, filled and renamed over it. A kill while it is written leaves that file behind.
void SaveThroughNamedFile(const std::filesystem::path& path, const std::filesystem::path& target,
                          std::optional<mode_t> keptMode, std::span<const uint8_t> bytes,
                          const BeforeNamed& beforeNamed) {
    auto [temporary, file] = CreateBeside(target, 0666, "save", path);
    if (keptMode && ::fchmod(file.Get(), *keptMode) != 0) {
        const int error = errno;
        file.Close();
        ::unlink(temporary.c_str());
        throw IoError::FromErrno("save", path, error);
    }
    FillAndReplace(file, temporary, target, bytes, "save", path, beforeNamed);
}

} // namespace

void WriteChosenFile(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                     const BeforeNamed& beforeNamed) {
    const std::filesystem::path target = SaveTarget(path);
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    if (!replacing && errno != ENOENT)
        throw IoError::FromErrno("save", path, errno);
    if (replacing && !S_ISREG(existing.st_mode))
        throw IoError("Could not save " + path.string() + ": it is not a regular file.", EINVAL);
    // What the user set on the file replaced stays: its permission bits, not the umask's. A new
    // file is a document like any other, 0666 less the umask, never executable.
    const std::optional<mode_t> keptMode =
        replacing ? std::optional<mode_t>(existing.st_mode & 07777) : std::nullopt;

    // The folder is the user's: the new content goes into a file without a name, which gets one
    // only once it is complete, so that a kill while it is written leaves nothing there. A name in
    // the folder is never taken over, only made new (linkat never replaces).
    const FileDescriptor folder = OpenFolder(FolderOf(target), "save", path);
    FileDescriptor file(::openat(folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!file.IsOpen()) {
        // EISDIR from kernels that know no O_TMPFILE, EOPNOTSUPP from file systems without it.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw IoError::FromErrno("save", path, errno);
        SaveThroughNamedFile(path, target, keptMode, bytes, beforeNamed);
        return;
    }
    if (keptMode && ::fchmod(file.Get(), *keptMode) != 0)
        throw IoError::FromErrno("save", path, errno);
    if (const int error = Fill(file, bytes); error != 0)
        throw IoError::FromErrno("save", path, error);
    if (beforeNamed)
        beforeNamed(IdentityOf(file, "save", path));

    // Naming a file without a name goes through /proc; without /proc, the named way is left.
    const std::string self = "/proc/self/fd/" + std::to_string(file.Get());
    const std::string name = target.filename().string();
    auto link = [&](const std::string& as) {
        return ::linkat(AT_FDCWD, self.c_str(), folder.Get(), as.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    auto withoutProc = [] { return errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0; };
    if (!keptMode) {
        if (link(name)) {
            SyncFolder(folder, "save", path);
            return;
        }
        if (withoutProc()) {
            SaveThroughNamedFile(path, target, keptMode, bytes, beforeNamed);
            return;
        }
        // Another program made the name meanwhile: it is replaced, as the user asked.
        if (errno != EEXIST)
            throw IoError::FromErrno("save", path, errno);
    }
    // No call gives an unnamed file a name that is taken: it gets a hidden one of its own, then is
    // renamed over the target at once. Only a kill between the two leaves that name behind.
    std::string temporary;
    bool linked = false;
    for (int attempt = 0; attempt < 8 && !linked; ++attempt) {
        temporary = TemporaryNameBeside(target);
        linked = link(temporary);
        if (!linked && withoutProc()) {
            SaveThroughNamedFile(path, target, keptMode, bytes, beforeNamed);
            return;
        }
        if (!linked && errno != EEXIST)
            throw IoError::FromErrno("save", path, errno);
    }
    if (!linked)
        throw IoError::FromErrno("save", path, EEXIST);
    if (::renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder.Get(), temporary.c_str(), 0);
        throw IoError::FromErrno("save", path, error);
    }
    SyncFolder(folder, "save", path);
}

void WriteChosenFile(const std::filesystem::path& path, std::string_view text) {
    WriteChosenFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void WriteAtomic(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    WriteAtomic(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

StagedFile::StagedFile(std::filesystem::path path, std::span<const uint8_t> bytes, mode_t mode)
    : target(std::move(path)) {
    auto [created, file] = CreateBeside(target, mode, "write", target);
    temporary = std::move(created);
    FillNamed(file, temporary, bytes, "write", target);
}

StagedFile::~StagedFile() {
    if (!committed)
        ::unlink(temporary.c_str());
}

void StagedFile::Commit() {
    if (committed)
        throw std::logic_error("A staged file is committed once.");
    committed = true;
    Replace(temporary, target, "write", target);
}

std::vector<uint8_t> ReadRegularFile(const std::filesystem::path& path, size_t maxBytes, FileAccess access) {
    return *ReadFile(path, maxBytes, access, false);
}

std::optional<std::vector<uint8_t>> TryReadRegularFile(const std::filesystem::path& path, size_t maxBytes,
                                                       FileAccess access) {
    return ReadFile(path, maxBytes, access, true);
}

namespace {

// The folders above are only made when missing, never changed: they may be the user's own or shared.
void CreateFolderAbove(const std::filesystem::path& folder) {
    if (folder.empty())
        return;
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            throw IoError::FromErrno("create the folder", folder, ENOTDIR);
        return;
    }
    if (errno != ENOENT)
        throw IoError::FromErrno("create the folder", folder, errno);
    std::filesystem::path parent = folder.parent_path();
    if (parent != folder)
        CreateFolderAbove(parent);
    if (::mkdir(folder.c_str(), PrivateFolderMode) != 0 && errno != EEXIST)
        throw IoError::FromErrno("create the folder", folder, errno);
}

} // namespace

void CreatePrivateFolder(const std::filesystem::path& folder, FolderLinks links) {
    if (folder.empty())
        return;
    std::filesystem::path parent = folder.parent_path();
    if (parent != folder)
        CreateFolderAbove(parent);
    if (::mkdir(folder.c_str(), PrivateFolderMode) != 0 && errno != EEXIST)
        throw IoError::FromErrno("create the folder", folder, errno);

    // The folder is opened, not looked up again, so that what is checked is what is tightened.
    const int noFollow = links == FolderLinks::Refused ? O_NOFOLLOW : 0;
    FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow));
    if (!handle.IsOpen()) {
        if (errno == ELOOP && noFollow != 0)
            throw IoError("Could not use the folder " + folder.string() + ": it is a symbolic link.", ELOOP);
        throw IoError::FromErrno("create the folder", folder, errno);
    }
    struct stat status {};
    if (::fstat(handle.Get(), &status) != 0)
        throw IoError::FromErrno("create the folder", folder, errno);
    if (!S_ISDIR(status.st_mode))
        throw IoError::FromErrno("create the folder", folder, ENOTDIR);
    if (status.st_uid == ::geteuid() && (status.st_mode & 077) != 0 &&
        ::fchmod(handle.Get(), status.st_mode & 07700) != 0)
        throw IoError::FromErrno("make private", folder, errno);
}

std::filesystem::path CreatePrivateTemporaryFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path base = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::array<uint8_t, 16> random{};
    Crypto::RandomBytes(random);
    constexpr char digits[] = "0123456789abcdef";
    std::string name = "Tessarine-";
    for (uint8_t byte : random) {
        name.push_back(digits[byte >> 4]);
        name.push_back(digits[byte & 0x0F]);
    }
    const std::filesystem::path folder = base / name;
    // No EEXIST tolerance: in a shared folder, a name someone else made first is not ours to use.
    if (::mkdir(folder.c_str(), PrivateFolderMode) != 0)
        throw IoError::FromErrno("create the folder", folder, errno);
    return folder;
}

void RemoveAtomicWriteLeftovers(const std::filesystem::path& folder, FolderLinks links) {
    const int noFollow = links == FolderLinks::Refused ? O_NOFOLLOW : 0;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow);
    if (folderFd < 0) {
        if (errno == ENOENT)
            return;
        throw IoError::FromErrno("clean up", folder, errno);
    }
    // The listing owns the descriptor from here on; every look and removal goes through it, so a
    // folder swapped for a link meanwhile changes nothing.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(folderFd), ::closedir);
    if (!listing) {
        const int error = errno;
        ::close(folderFd);
        throw IoError::FromErrno("clean up", folder, error);
    }
    std::vector<std::string> leftovers;
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name.size() > TemporarySuffix.size() && name.ends_with(TemporarySuffix))
            leftovers.emplace_back(name);
    }
    if (errno != 0)
        throw IoError::FromErrno("clean up", folder, errno);
    for (const std::string& name : leftovers) {
        struct stat status {};
        if (::fstatat(::dirfd(listing.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode))
            continue;
        if (::unlinkat(::dirfd(listing.get()), name.c_str(), 0) != 0 && errno != ENOENT)
            throw IoError::FromErrno("remove", folder / name, errno);
    }
}

void RemoveFile(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw IoError::FromErrno("remove", path, errno);
}

} // namespace Tessarine::Win::App
