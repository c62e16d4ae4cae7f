#pragma once
// Registers the program with the user's desktop, for this user only: the .vimble file type (so that
// opening a disk file starts Tessarine), the program's entry among the user's applications, and
// Tessarine as the type's default handler. All of it is freedesktop files under the user's data and
// config folders; removing the registration removes what registering wrote and nothing else.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Tessarine::Win::Native {

// Where a registration lives and which program it names.
struct DesktopPlaces {
    std::filesystem::path dataHome;           // $XDG_DATA_HOME, else ~/.local/share
    std::filesystem::path configHome;         // $XDG_CONFIG_HOME, else ~/.config
    std::optional<std::filesystem::path> exe; // the running program; none when it cannot be told
    // Rebuild the desktop's MIME and application caches after a change, when the tools are installed.
    bool updateDatabases = true;

    static DesktopPlaces OfProcess();

    // Where the program keeps the file icon it hands to FileType::Register.
    std::filesystem::path IconFolder() const { return dataHome / "tessarine"; }
};

class FileType {
public:
    static constexpr const char* MimeType = "application/vnd.tessarine.vimble";
    static constexpr const char* TypeName = "Tessarine disk";
    static constexpr const char* DesktopId = "tessarine.desktop";
    static constexpr const char* IconName = "tessarine";
    static constexpr const char* MimeIconName = "application-vnd.tessarine.vimble";
    static constexpr int IconSizes[] = {48, 256};

    // Writes the type, the icons (from a picture file, when given), the application entry and the
    // default handler, in that order, then updates the desktop's caches. A failure part way leaves
    // the earlier steps in place. Throws std::logic_error "The program's own path is unknown." before
    // writing anything when the program's path is not known, std::filesystem::filesystem_error when
    // a file cannot be read or written.
    static void Register(const std::optional<std::filesystem::path>& iconFile,
                         const DesktopPlaces& places = DesktopPlaces::OfProcess());
    // Removes what Register writes, and the icon folder. The default handler is removed only where it
    // still names Tessarine; another program's is left as it is. Nothing registered: nothing happens.
    static void Unregister(const std::filesystem::path& iconFolder,
                           const DesktopPlaces& places = DesktopPlaces::OfProcess());

    // The application entry exists.
    static bool IsRegistered(const DesktopPlaces& places = DesktopPlaces::OfProcess());
    // The program the entry starts: its command's first argument when that is quoted and not empty;
    // none otherwise, also when there is no entry.
    static std::optional<std::filesystem::path> RegisteredExe(const DesktopPlaces& places = DesktopPlaces::OfProcess());
    // The whole registration is in place and starts this very program.
    static bool IsRegisteredHere(const DesktopPlaces& places = DesktopPlaces::OfProcess());
    // Running inside a Flatpak or Snap sandbox, whose package registers the program itself.
    static bool IsPackaged();

    // The application entry, which also puts Tessarine among the user's applications.
    static std::filesystem::path ShortcutPath(const DesktopPlaces& places = DesktopPlaces::OfProcess());
    static std::filesystem::path MimePackagePath(const DesktopPlaces& places = DesktopPlaces::OfProcess());
    static std::filesystem::path MimeAppsPath(const DesktopPlaces& places = DesktopPlaces::OfProcess());

    // One argument of a desktop entry's Exec value, quoted by the Desktop Entry rules (before the
    // value's own escaping), and the first argument of an Exec value read back.
    static std::string QuoteExecArgument(std::string_view argument);
    static std::optional<std::string> FirstQuotedExecArgument(std::string_view execValue);
};

} // namespace Tessarine::Win::Native
