#include "win/app/Program.h"

#include "app/library/Files.h"
#include "app/library/Home.h"
#include "app/library/Library.h"
#include "win/app/Errors.h"
#include "win/app/MainWindow.h"
#include "win/caddy/CaddyModels.h"
#include "win/caddy/CaddyScene.h"
#include "win/native/CredentialStore.h"
#include "win/native/EndSignals.h"
#include "win/native/FileType.h"
#include "win/native/GlDriver.h"
#include "win/native/Messages.h"
#include "win/scene/Texture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDrag>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>
#include <xcb/xcb.h>

namespace Tessarine::Win::App {

namespace fs = std::filesystem;

int Program::Main(int& argc, char** argv) {
    // Taken before Qt removes the options it knows, so that every argument is looked at as a file.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::unique_ptr<QCoreApplication> application;
    if (HasDisplay()) {
        application = std::make_unique<QApplication>(argc, argv);
        QGuiApplication::setDesktopFileName(QString::fromUtf8(Native::FileType::DesktopId).chopped(8));
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Tessarine"));
    // Qt leaves the arguments it did not take in their order: the others were its own options.
    std::vector<std::string> toolkitOptions;
    const std::span<char*> left(argv + 1, size_t(std::max(argc - 1, 0)));
    size_t next = 0;
    for (const std::string& argument : arguments) {
        if (next < left.size() && argument == left[next]) {
            ++next;
        } else {
            toolkitOptions.push_back(argument);
        }
    }
    return Protect([&] { return Run(arguments, toolkitOptions); });
}

int Program::Run(std::span<const std::string> arguments, std::span<const std::string> toolkitOptions) {
    if (arguments.size() == 1 && arguments[0] == UninstallArgument) {
        return Uninstall();
    }
    const Home home(std::make_shared<Native::CredentialStore>());
    const HandOffPaths paths = PathList(arguments, fs::current_path(), toolkitOptions);
    // Either a running instance took the paths (this start is done) or this process now holds the
    // home's lock, before anything of the home is opened.
    std::vector<std::string> refused;
    const std::optional<InstanceLock> lock = Instance::HandOffOrLock(home, paths, &refused);
    if (!lock) {
        // The rest went over; what could not is said file by file, and the start still succeeded.
        if (!refused.empty()) {
            ShowNotice(refused);
        }
        return 0;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        throw std::runtime_error("The window could not be made.");
    }

    // The graphics driver loads while the home is read and the window built.
    const Native::GlDriverWarmUp driver;
    Library library(home);
    library.RemoveLeftoverTemporaryFiles(*lock);
    const Caddy::CaddyModels::Disk diskModel = Caddy::CaddyModels::LoadDisk();
    Caddy::CaddyScene scene(diskModel.Root, diskModel.ShutterTravel, Scene::Texture::FromSharedRgb);
    if (auto caseModel = Caddy::CaddyModels::LoadCase()) {
        scene.SetCase(std::move(caseModel));
    }

    MainWindow window(library, scene);
    library.PictureMaker = [&window](const Disk& disk) { return window.RenderPortrait(disk); };
    // The library outlives the window: it must not be left calling a window that has gone.
    const struct ForgetPictureMaker {
        Library& library;
        ~ForgetPictureMaker() { library.PictureMaker = [](const Disk&) { return Bytes(); }; }
    } forgetPictureMaker{library};
    // Declared after the window, so it is stopped and joined before the window goes, also when a
    // step below fails: no hand-off can be posted to a window that no longer exists.
    std::unique_ptr<HandOffListener> listener = Instance::Listen(*lock, [&window](HandOffPaths handedOff) {
        window.Post([&window, handedOff = std::move(handedOff)] { OpenHandedOff(window, handedOff); });
    });
    // Told to end, the program ends as when its window is closed; a drag under way ends first, or
    // its own loop would hold the program, and its file, until the button is let go.
    Native::EndSignals endSignals([&window] {
        QDrag::cancel();
        window.close();
    });
    // A signal after the user has answered the close's question asks again, as a close would.
    QObject::connect(&window, &MainWindow::CloseAnswered, &endSignals, &Native::EndSignals::Answered);
    window.Show();
    // A bad file does not keep the next from being opened; what failed is told once the first run's
    // notice, if it shows, has been seen.
    window.OpenFiles(paths, MainWindow::Origin::Background);
    window.Run();
    listener.reset();
    return 0;
}

int Program::Uninstall() {
    std::optional<fs::path> exe = Native::DesktopPlaces::OfProcess().exe;
    Native::FileType::Unregister(MainWindow::IconFolder());
    const Home home(std::make_shared<Native::CredentialStore>());
    RemoveFile(home.FileTypeAskedFlag());

    const std::string folder = exe ? exe->parent_path().string() : std::string();
    const std::string name = exe ? exe->filename().string() : std::string("tessarine");
    const std::string text = "Tessarine is no longer among your applications, and .vimble files no longer open "
                             "with it. Your disks and your key are kept.\n\nTo finish, delete " +
                             name + " from " + folder + ".";
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        Native::Messages::ShowMessage(nullptr, QString::fromStdString(text), Native::Messages::MessageKind::Information);
    } else {
        std::fprintf(stdout, "%s\n", text.c_str());
    }
    return 0;
}

int Program::Protect(const std::function<int()>& body) {
    try {
        return body();
    } catch (...) {
        ShowError(std::current_exception());
        return 1;
    }
}

void Program::ShowError(const std::exception_ptr& error) {
    std::fprintf(stderr, "Tessarine: %s\n", Errors::Sentence(error).c_str());
    std::fflush(stderr);
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        Native::Messages::ShowMessage(nullptr, QString::fromStdString(Errors::Sentence(error)),
                                    Native::Messages::MessageKind::Error);
    }
}

void Program::ShowNotice(const std::vector<std::string>& sentences) {
    std::string text;
    for (const auto& sentence : sentences) {
        std::fprintf(stderr, "Tessarine: %s\n", sentence.c_str());
        text += (text.empty() ? "" : "\n") + sentence;
    }
    std::fflush(stderr);
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        Native::Messages::ShowMessage(nullptr, QString::fromStdString(text), Native::Messages::MessageKind::Error);
    }
}

HandOffPaths Program::PathList(std::span<const std::string> arguments, const fs::path& currentFolder,
                               std::span<const std::string> toolkitOptions) {
    HandOffPaths paths;
    for (const auto& argument : arguments) {
        if (argument.empty()) {
            continue;
        }
        const fs::path path = (currentFolder / fs::path(argument)).lexically_normal();
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (fs::is_directory(status)) {
            continue;
        }
        // A file the user named goes on whether it is there or not, so that opening it says why it
        // is no disk; a word meant for the program or for Qt that names nothing is no file.
        const bool option =
            argument == UninstallArgument || std::ranges::find(toolkitOptions, argument) != toolkitOptions.end();
        if (option && !fs::exists(status)) {
            continue;
        }
        paths.push_back(path);
    }
    return paths;
}

bool Program::HasDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb")) {
        return true;
    }
    if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return true;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    // Qt ends the process when its X server cannot be reached; asking first lets the entry say so
    // and end with its own exit code.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

void Program::OpenHandedOff(MainWindow& window, const HandOffPaths& paths) {
    window.BringToFront();
    window.OpenFiles(paths, MainWindow::Origin::Background);
}

} // namespace Tessarine::Win::App
