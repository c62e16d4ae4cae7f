#pragma once
// The user's home trash, as every desktop's file manager keeps it: a folder "Trash" in the user's
// data folder, holding each trashed file in "files" and, in "info", a note of the same name plus
// ".trashinfo" saying where the file was and when it was trashed. What the program puts there is
// found, restored and emptied with the desktop's own tools; the program never reads it back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace Tessarine::Win::App {

class Trash {
public:
    // A trash of the folder given, whose files are restored into restoreFolder.
    Trash(std::filesystem::path folder, std::filesystem::path restoreFolder);

    // This user's: $XDG_DATA_HOME/Trash (an absolute XDG_DATA_HOME only, else ~/.local/share/Trash),
    // whose files are restored into the user's home folder. Without a home folder there is none, and
    // Put fails.
    static Trash OfUser();

    const std::filesystem::path& Folder() const noexcept { return folder; }
    const std::filesystem::path& RestoreFolder() const noexcept { return restoreFolder; }

    // Puts the bytes into the trash as a file that restoring brings back to RestoreFolder()/name,
    // private to the user and dated `modified`, trashed now; gives its path in the trash. The note
    // is made first and under a name nobody else has, so two files of one name never meet; the file
    // goes in whole or not at all, and both are on disk before this returns. Creates the trash's
    // folders, and the data folder it lies in, private when they are missing. The trash, its two
    // folders and the data folder must be the user's, and the data folder one that nobody else can
    // change; a link in place of one of them is followed and where it leads must be so. Throws
    // IoError, leaving nothing of this call behind: naming the folder that is refused and why, or
    // saying that every name the file could have is taken.
    std::filesystem::path Put(const std::string& name, std::span<const uint8_t> bytes,
                              std::chrono::system_clock::time_point modified) const;

    // The note's "Path" value for a path: the bytes of an absolute path with everything but
    // letters, digits, "/" and the marks "-_.!~*'()" escaped as %XX.
    static std::string EscapedPath(const std::filesystem::path& path);
    // The note's "DeletionDate" value: YYYY-MM-DDThh:mm:ss in local time.
    static std::string LocalDate(std::chrono::system_clock::time_point when);

private:
    std::filesystem::path folder;
    std::filesystem::path restoreFolder;
};

} // namespace Tessarine::Win::App
