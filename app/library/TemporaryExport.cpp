#include "app/library/TemporaryExport.h"

#include "app/library/FileDescriptor.h"
#include "app/library/Files.h"
#include "app/library/IoError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Tessarine::Win::App {

namespace {

constexpr std::string_view FolderPrefix = "Tessarine-";
constexpr size_t FolderDigits = 32;
constexpr std::string_view ExportPrefix = "vimble-for-";
constexpr std::string_view ExportSuffix = ".vimble";

std::filesystem::path TemporaryBase() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

bool IsExportFolderName(std::string_view name) {
    if (name.size() != FolderPrefix.size() + FolderDigits || !name.starts_with(FolderPrefix))
        return false;
    for (char digit : name.substr(FolderPrefix.size()))
        if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f')))
            return false;
    return true;
}

bool IsExportFileName(std::string_view name) {
    return name.size() >= ExportPrefix.size() + ExportSuffix.size() && name.starts_with(ExportPrefix) &&
           name.ends_with(ExportSuffix);
}

// The one disk file that an export folder holds, or empty when it holds anything else.
std::string ExportFileIn(int folder) {
    const int listed = ::dup(folder);
    if (listed < 0)
        return {};
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
    if (!listing) {
        ::close(listed);
        return {};
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    if (names.size() != 1 || !IsExportFileName(names[0]))
        return {};
    struct stat status {};
    if (::fstatat(folder, names[0].c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid())
        return {};
    return names[0];
}

// A field of /proc/self/mountinfo as the kernel writes it, with space, tab, newline and backslash
// as octal escapes.
std::string Unescaped(std::string_view field) {
    std::string text;
    for (size_t at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && at + 3 < field.size()) {
            const std::string_view digits = field.substr(at + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                text.push_back(char((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                at += 3;
                continue;
            }
        }
        text.push_back(field[at]);
    }
    return text;
}

std::vector<std::string_view> Split(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < line.size();) {
        const size_t end = std::min(line.find(separator, at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

void Unmount(const std::filesystem::path& point) {
    if (::geteuid() == 0) {
        ::umount2(point.c_str(), MNT_DETACH);
        return;
    }
    // A user's own FUSE mount is unmounted through the setuid helper that mounted it.
    for (const char* helper : {"fusermount3", "fusermount"}) {
        const char* arguments[] = {helper, "-u", "-q", "-z", "--", point.c_str(), nullptr};
        pid_t child = 0;
        if (::posix_spawnp(&child, helper, nullptr, nullptr, const_cast<char* const*>(arguments), environ) != 0)
            continue;
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return;
    }
}

// A program that dies during a drag, killed or crashed, leaves its export mounted with nobody
// serving it: every look at the folder then fails with ENOTCONN ("Transport endpoint is not
// connected"), and the file beneath is out of reach. Those of this user's exports in the folder
// are unmounted; a mount still served, another user's, or anything else mounted there stays.
void UnmountDeadExports(const std::filesystem::path& base) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(base, error);
    if (error)
        return;
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string owner = "user_id=" + std::to_string(::geteuid());
    for (std::string line; std::getline(mounts, line);) {
        // Mount id, parent, device, root, mount point, options, optional fields, "-", type, source,
        // the file system's own options.
        const std::vector<std::string_view> fields = Split(line, ' ');
        const auto separator = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || fields.end() - separator < 4 || separator[1] != "fuse.tessarine")
            continue;
        const std::filesystem::path point = Unescaped(fields[4]);
        if (point.parent_path() != folder || !IsExportFolderName(point.filename().string()))
            continue;
        // Mounted by this user: the kernel notes who mounted a FUSE file system, and the setuid
        // helper that mounts for a user gives it the user's real id.
        const std::vector<std::string_view> options = Split(separator[3], ',');
        const bool ours = std::find(options.begin(), options.end(), owner) != options.end();
        struct stat status {};
        if (!ours || ::stat(point.c_str(), &status) == 0 || errno != ENOTCONN)
            continue;
        Unmount(point);
    }
}

} // namespace

TemporaryExport::TemporaryExport(const std::string& fileName, std::span<const uint8_t> bytes,
                                 std::chrono::system_clock::time_point modified) {
    const std::filesystem::path folder = CreatePrivateTemporaryFolder();
    lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Locked before the file is there: a folder seen holding the file is always a held one.
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        const int error = errno;
        if (lock >= 0)
            ::close(lock);
        ::rmdir(folder.c_str());
        throw IoError::FromErrno("create the folder", folder, error);
    }
    file = folder / fileName;
    try {
        WriteAtomic(file, bytes, PrivateFileMode);
        // A program that copies the file keeps its date: the day it was sent, not the day dragged.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count();
        const timespec times[2] = {{0, UTIME_NOW}, {time_t(seconds), 0}};
        if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            throw IoError::FromErrno("write", file, errno);
    } catch (...) {
        ::unlink(file.c_str());
        ::rmdir(folder.c_str());
        ::close(lock);
        throw;
    }
}

TemporaryExport::~TemporaryExport() {
    ::unlink(file.c_str());
    ::rmdir(file.parent_path().c_str());
    ::close(lock);
}

void TemporaryExport::RemoveLeftovers() {
    const std::filesystem::path base = TemporaryBase();
    UnmountDeadExports(base);
    const FileDescriptor baseFolder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat baseStatus {};
    if (baseFolder.Get() < 0 || ::fstat(baseFolder.Get(), &baseStatus) != 0)
        return;
    std::vector<std::string> candidates;
    {
        const int listed = ::dup(baseFolder.Get());
        if (listed < 0)
            return;
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
        if (!listing) {
            ::close(listed);
            return;
        }
        while (const dirent* entry = ::readdir(listing.get()))
            if (IsExportFolderName(entry->d_name))
                candidates.emplace_back(entry->d_name);
    }
    for (const std::string& name : candidates) {
        // Not followed: a link of such a name is not this program's folder.
        const FileDescriptor folder(
            ::openat(baseFolder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat status {};
        if (folder.Get() < 0 || ::fstat(folder.Get(), &status) != 0)
            continue;
        // Another user's, or a folder mounted over: the file of a drag under way is served there.
        if (status.st_uid != ::geteuid() || status.st_dev != baseStatus.st_dev)
            continue;
        if (::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        const std::string exported = ExportFileIn(folder.Get());
        if (exported.empty())
            continue;
        if (::unlinkat(folder.Get(), exported.c_str(), 0) == 0)
            ::unlinkat(baseFolder.Get(), name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace Tessarine::Win::App
