#pragma once
// The desktop's file-transfer portal (org.freedesktop.portal.FileTransfer on the session bus):
// a program in a sandbox sees neither our /tmp nor our home, so a file dragged to it by its path
// alone cannot be read there. Handed to the portal, the file is exported for the program that
// asks for it with the transfer's key, which travels with the drag. A session without the portal
// gives no key, and the path alone goes. UI thread only.

#include <QString>

#include <filesystem>
#include <optional>

namespace Tessarine::Win::Native::FileTransferPortal {

// The drag's type that carries a transfer's key.
inline constexpr char KeyType[] = "application/vnd.portal.filetransfer";

// Starts a transfer of the one file, read-only, that ends once a program has taken it; gives its
// key, or none when the session has no portal or the portal turned the file down.
std::optional<QString> Offer(const std::filesystem::path& file);

// Ends the transfer, whether or not a program took the file. Does not wait for the portal.
void Stop(const QString& key);

} // namespace Tessarine::Win::Native::FileTransferPortal
