#pragma once
// The program's file rules in one place: every file it keeps is replaced atomically and durably,
// files are read only when they are regular files of a bounded size (a FIFO or a device must never
// hang a read), and what it keeps for the user alone is made private to the user.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace Tessarine::Win::App {

inline constexpr mode_t PrivateFolderMode = 0700;
inline constexpr mode_t PrivateFileMode = 0600;

enum class FileAccess {
    // Files from outside: a symbolic link is followed.
    Any,
    // A file the program keeps in the home: the path itself must not be a symbolic link, so that
    // nothing planted in the home can send a read elsewhere.
    InHome,
    // As InHome, and the file must belong to the current user; read or write bits for anyone else
    // are taken away before it is read.
    OwnPrivate,
};

enum class FolderLinks {
    // A folder the program keeps inside the home: a symbolic link in its place is an error.
    Refused,
    // A folder the user named, such as the home itself: it may be reached through a link.
    Followed,
};

// Writes the bytes to path + ".tmp", syncs them, renames the file over the path and syncs the
// folder, so that after a crash or power loss the path holds either the old or the new content in
// full. On failure the ".tmp" file is removed, the old file is left as it was, and IoError is thrown.
// The folder must exist. The new file gets the mode, less the process's umask.
void WriteAtomic(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                 mode_t mode = PrivateFileMode);
void WriteAtomic(const std::filesystem::path& path, std::string_view text, mode_t mode = PrivateFileMode);

// Which file a path names, whatever its name: the same across renames and for every link to it.
struct FileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Told the identity of a file being written before the file bears its name.
using BeforeNamed = std::function<void(const FileIdentity& file)>;

// WriteAtomic in two halves, for a large file whose writing should not hold up the thread that
// decides whether it is kept: the constructor, on any thread, writes the bytes into a new file of a
// hidden name beside the path, ending in ".tmp", and syncs it; Commit renames it over the path and
// syncs the folder. A file not committed is removed when the object goes; one a crash left behind
// is what RemoveAtomicWriteLeftovers removes. Both halves throw IoError and leave no new file on
// failure.
class StagedFile {
public:
    StagedFile(std::filesystem::path path, std::span<const uint8_t> bytes, mode_t mode = PrivateFileMode);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    const std::filesystem::path& Path() const noexcept { return target; }
    void Commit();

private:
    std::filesystem::path target;
    std::filesystem::path temporary;
    bool committed = false;
};

// Writes the bytes to a path the user chose, in a folder of theirs rather than the program's, as
// atomically and durably as WriteAtomic: the new content goes into a file without a name, which
// gets one only once it is complete, so that a process killed while writing leaves nothing in the
// folder. A file replaced is replaced whole, by a rename: other hard links to it keep the old
// content. Nothing else in the folder is touched, and a failed write leaves the old file as it was.
// A file replaced keeps its permission bits; a new one gets 0666 less the umask. A chosen symbolic
// link stays: the file it names is written, or made when missing. A FIFO, a device or a folder is
// refused with nothing changed. Where the file system has no unnamed files, the content goes into a
// hidden file of a new name beside the target instead, which a kill can leave behind. beforeNamed,
// when given, hears of the new file before it has the chosen name. Throws IoError, which names the
// path as chosen.
void WriteChosenFile(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                     const BeforeNamed& beforeNamed = {});
void WriteChosenFile(const std::filesystem::path& path, std::string_view text);

// The whole content of a regular file of at most maxBytes bytes. Anything else (a missing file, a
// folder, a FIFO, a device, a larger file) throws IoError; a missing file's error has Code() ENOENT.
// The buffer is allocated once at its final size, so a caller reading a secret can wipe the only copy.
std::vector<uint8_t> ReadRegularFile(const std::filesystem::path& path, size_t maxBytes,
                                     FileAccess access = FileAccess::Any);

// As ReadRegularFile, but a file that does not exist gives none.
std::optional<std::vector<uint8_t>> TryReadRegularFile(const std::filesystem::path& path, size_t maxBytes,
                                                       FileAccess access = FileAccess::Any);

// Creates the folder and any missing folders above it with PrivateFolderMode. When the folder
// itself exists and belongs to the current user, access for anyone else is taken away; the folders
// above it are left as they are. Throws IoError, also when the path names something that is not a
// folder, or a symbolic link unless links are followed.
void CreatePrivateFolder(const std::filesystem::path& folder, FolderLinks links = FolderLinks::Refused);

// Creates a new folder "Tessarine-" + 32 random hex digits with PrivateFolderMode in $TMPDIR, or
// /tmp when that is unset or empty. The name is never one that exists already, so nobody else can
// have prepared the folder. Throws IoError.
std::filesystem::path CreatePrivateTemporaryFolder();

// Removes what WriteAtomic calls cut short by a crash left in the folder: the regular files whose
// names end in ".tmp". Nothing else is touched, not even a link of such a name, and no link is
// followed, except to the folder itself when links are followed. Only sound while no WriteAtomic
// can be writing into the folder. A missing folder holds nothing; other failures throw IoError.
void RemoveAtomicWriteLeftovers(const std::filesystem::path& folder, FolderLinks links = FolderLinks::Refused);

// Removes the file; a file that is already gone is not an error. Throws IoError.
void RemoveFile(const std::filesystem::path& path);

} // namespace Tessarine::Win::App
