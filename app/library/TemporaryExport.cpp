#include "app/library/TemporaryExport.h"

#include "app/library/Files.h"
#include "app/library/IoError.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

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

} // namespace

TemporaryExport::TemporaryExport(const std::string& fileName, std::span<const uint8_t> bytes) {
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
    } catch (...) {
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
    const Descriptor baseFolder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat baseStatus {};
    if (baseFolder.fd < 0 || ::fstat(baseFolder.fd, &baseStatus) != 0)
        return;
    std::vector<std::string> candidates;
    {
        const int listed = ::dup(baseFolder.fd);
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
        const Descriptor folder(
            ::openat(baseFolder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat status {};
        if (folder.fd < 0 || ::fstat(folder.fd, &status) != 0)
            continue;
        // Another user's, or a folder mounted over: the file of a drag under way is served there.
        if (status.st_uid != ::geteuid() || status.st_dev != baseStatus.st_dev)
            continue;
        if (::flock(folder.fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        const std::string exported = ExportFileIn(folder.fd);
        if (exported.empty())
            continue;
        if (::unlinkat(folder.fd, exported.c_str(), 0) == 0)
            ::unlinkat(baseFolder.fd, name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace Tessarine::Win::App
