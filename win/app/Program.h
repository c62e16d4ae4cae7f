#pragma once
// The process entry. It decides between three short lives of the process: the uninstall command, a
// second start that hands its files to the instance already running and ends, and the application
// itself, which makes the window, listens for hand-offs, runs the window's loop and tears it down.

#include "app/library/Instance.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace Tessarine::Win::App {

class MainWindow;

class Program {
public:
    static constexpr const char* UninstallArgument = "--uninstall";

    // The arguments as main() receives them; the result is the exit code: 0 for a normal end, a
    // hand-off and the uninstall command, 1 when an error escaped.
    static int Main(int& argc, char** argv);
    // Removes the desktop registration and the home's file-type-asked flag, then tells the user how to
    // finish. Disks, contacts and the key stay.
    static int Uninstall();
    // Runs the body and gives its result; whatever escapes it is shown in the error box and gives 1.
    static int Protect(const std::function<int()>& body);
    // The error box: the full description (its kind included) on stderr, and the sentence alone in
    // a message box titled "Tessarine" when there is a display.
    static void ShowError(const std::exception_ptr& error);

    // A box that tells the user of what did not work in a start that otherwise did, one sentence a
    // line; on stderr too.
    static void ShowNotice(const std::vector<std::string>& sentences);

    // The arguments that name files, as absolute paths taken against the folder, in the order
    // given. A file that is not there, a FIFO or a device is kept, so that opening it tells the user
    // why it cannot be read. Folders and empty arguments are dropped silently, and so are the
    // uninstall word and the options Qt took (toolkitOptions) unless they name something.
    static HandOffPaths PathList(std::span<const std::string> arguments, const std::filesystem::path& currentFolder,
                                 std::span<const std::string> toolkitOptions = {});
    // Whether a windowing system can be reached: the X server named by DISPLAY answers, or Qt was
    // told to use another platform, or a Wayland display is named.
    static bool HasDisplay();

    // On the UI thread, for one hand-off: the window comes to the front, then the paths are opened
    // in order; what failed is told in one alert that waits for a sheet holding the user's work.
    static void OpenHandedOff(MainWindow& window, const HandOffPaths& paths);

private:
    static int Run(std::span<const std::string> arguments, std::span<const std::string> toolkitOptions);
};

} // namespace Tessarine::Win::App
