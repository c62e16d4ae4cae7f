#pragma once
// The program's icon, a diskette drawn in code: the window, the application entry and .vimble files
// all show it.

#include <QByteArray>
#include <QImage>

#include <filesystem>

namespace Tessarine::Win::Native {

class FileIcon {
public:
    static constexpr const char* FileName = "vimble-file.png";

    static QImage Draw(int size);
    static QByteArray Png(int size);
    // Writes the icon as FileName into the folder (made if missing) unless a file with exactly those
    // bytes is already there, and returns the file's path. Throws std::filesystem::filesystem_error.
    static std::filesystem::path WriteInto(const std::filesystem::path& folder);
};

} // namespace Tessarine::Win::Native
