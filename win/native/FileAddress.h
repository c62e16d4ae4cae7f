#pragma once
// File addresses (file: URLs) as drops and the clipboard carry them, read by one rule: only an
// address without a host, with the host "localhost" or with this computer's own host name (in any
// letter case) names a file of this computer (RFC 8089).
// Another computer's file is not ours to open, whatever path it gives. The path is taken as bytes,
// decoded from the address's escapes, because file names are bytes rather than characters.

#include <QByteArray>
#include <QString>

#include <filesystem>

namespace Tessarine::Win::Native {

struct FileAddress {
    enum class Where {
        // Not a file address, or not one that gives a usable path.
        NotAFile,
        ThisComputer,
        OtherComputer,
    };
    Where At = Where::NotAFile;
    // The absolute local path, for a file of this computer.
    std::filesystem::path Path;
    // The host the address names, for a file of another computer.
    QString Host;

    // One address as written in a list of addresses (text/uri-list, a file manager's list).
    static FileAddress Read(const QByteArray& encoded);
};

} // namespace Tessarine::Win::Native
