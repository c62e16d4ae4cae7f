/*
 * Tests three static entry points of Program. PathList turns command-line words into absolute
 * paths. Protect runs a body and turns a thrown error into exit code 1, showing the same sentence
 * in a message box and on standard error. Uninstall undoes the file-type registration. The dialogs
 * these calls raise are modal and would block, so each test starts a QTimer that every 10 ms finds
 * the active QMessageBox, records its text and accepts it. Uninstall runs against a temporary
 * folder, reached by pointing the XDG and home variables there with ScopedEnvironment.
 */
#include "win/app/Program.h"

#include "app/library/IoError.h"
#include "app/library/TemporaryFolder.h"
#include "win/app/MainWindow.h"
#include "win/native/FileType.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Tessarine::Win::App;
using Tessarine::Win::App::Testing::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the life of the object and then puts back what was there
// before. A variable that was unset before is unset again, not left empty.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name(name) {
        if (const char* old = std::getenv(name)) {
            previous = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() { previous ? ::setenv(name, previous->c_str(), 1) : ::unsetenv(name); }

private:
    // Held as the caller's pointer, so the string must outlive the object; every use here passes a
    // literal.
    const char* name;
    std::optional<std::string> previous;
};

// Makes the file and any missing parent folders, with one byte of content so it is an ordinary
// non-empty file.
void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(ProgramTest, PathListKeepsFilesAsAbsolutePathsInOrder) {
    TemporaryFolder folder;
    const fs::path here = folder / "here";
    Touch(here / "b.vimble");
    Touch(here / "a.vimble");
    Touch(folder / "elsewhere" / "c.zip");
    fs::create_directories(here / "folder.vimble");
    // A FIFO under a file's name, for the case that such an argument is passed on rather than
    // opened here, where opening it could block.
    ASSERT_EQ(::mkfifo((here / "pipe.vimble").c_str(), 0600), 0);
    // The link is expected back under its own name, not the name of the file it points to.
    fs::create_symlink(here / "a.vimble", here / "link.vimble");
    // A real file named like the uninstall word, so that word among others must come back as a
    // path.
    Touch(here / "--uninstall");

    struct Case {
        const char* rule;
        std::vector<std::string> arguments;
        HandOffPaths expected;
    };
    // Relative arguments are resolved against `here`, so "../elsewhere/./c.zip" becomes
    // folder/elsewhere/c.zip with its "." and ".." removed.
    const Case cases[] = {
        {"files in the order given", {"b.vimble", "a.vimble"}, {here / "b.vimble", here / "a.vimble"}},
        {"absolute and relative paths, made normal",
         {(folder / "elsewhere" / "c.zip").string(), "../elsewhere/./c.zip"},
         {folder / "elsewhere" / "c.zip", folder / "elsewhere" / "c.zip"}},
        {"a folder and an empty argument are dropped", {"folder.vimble", "", "a.vimble"}, {here / "a.vimble"}},
        {"a file that is not there goes on, to be told of when it is opened",
         {"missing.vimble", "a.vimble", "../gone/b.vimble"},
         {here / "missing.vimble", here / "a.vimble", folder / "gone" / "b.vimble"}},
        {"a FIFO and a device go on, to be told apart when they are opened",
         {"pipe.vimble", "/dev/null", "a.vimble"},
         {here / "pipe.vimble", "/dev/null", here / "a.vimble"}},
        {"a link to a file is a file", {"link.vimble"}, {here / "link.vimble"}},
        {"the uninstall word among others is a file name like any", {"--uninstall", "b.vimble"},
         {here / "--uninstall", here / "b.vimble"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(Program::PathList(c.arguments, here), c.expected);
    }
    // Words that name nothing and are meant for the program or for Qt are no files to tell of.
    const std::vector<std::string> taken{"-style", "fusion"};
    // Given the words taken by the program or Qt, under `folder` none of "-style", "fusion" or
    // "--uninstall" names anything, so all three are dropped and only b.vimble stays.
    EXPECT_EQ(Program::PathList(std::vector<std::string>{"-style", "fusion", "--uninstall", "b.vimble"},
                                folder.Path(), taken),
              HandOffPaths{folder / "b.vimble"});
    // Under `here` a file named "--uninstall" exists, so it stays while "-style" is dropped.
    EXPECT_EQ(Program::PathList(std::vector<std::string>{"-style", "--uninstall", "a.vimble"}, here, taken),
              (HandOffPaths{here / "--uninstall", here / "a.vimble"}));
}

TEST(ProgramTest, ProtectGivesTheBodysCodeOrOneWithTheErrorShown) {
    EXPECT_EQ(Program::Protect([] { return 0; }), 0);
    QMessageBox* shown = nullptr;
    QString text;
    QTimer answerer;
    // Polls for the modal box Protect shows. Accepting it lets Protect return, and `shown` proves
    // a box appeared at all.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box;
            text = box->text();
            box->accept();
        }
    });
    answerer.start(10);
    // The box and the terminal say the same sentence; neither names a type of the code.
    struct Case {
        const char* rule;
        std::function<int()> body;
        const char* sentence;
    };
    const Case cases[] = {
        {"a failure of the program",
         []() -> int { throw std::runtime_error("The window could not be made."); },
         "The window could not be made."},
        {"a keyring that stays locked",
         []() -> int {
             throw IoError(
                 "The keyring is locked, so your key could not be read. Unlock it and start Tessarine "
                 "again.");
         },
         "The keyring is locked, so your key could not be read. Unlock it and start Tessarine again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Reset each round so a box from an earlier case cannot pass this one.
        shown = nullptr;
        text.clear();
        // Standard error is captured only around the call, so the expected text is exactly one
        // line: the program's name, a colon and space, and the sentence.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Program::Protect(c.body), 1);
        const std::string stderrText = testing::internal::GetCapturedStderr();
        EXPECT_NE(shown, nullptr);
        EXPECT_EQ(text.toStdString(), c.sentence);
        EXPECT_EQ(stderrText, std::string("Tessarine: ") + c.sentence + "\n");
    }
}

TEST(ProgramTest, UninstallRemovesTheRegistrationAndTheAskedFlagAndKeepsTheHome) {
    using Tessarine::Win::Native::FileType;
    TemporaryFolder folder;
    // Redirecting both XDG folders keeps the registration and icons inside the temporary folder
    // instead of the user's own.
    ScopedEnvironment data("XDG_DATA_HOME", (folder / "data").string());
    ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "config").string());
    ScopedEnvironment homeVariable("TESSARINE_HOME", (folder / "home").string());
    FileType::Register(MainWindow::WriteFileIcon());
    ASSERT_TRUE(FileType::IsRegisteredHere());
    // The flag that records the file-type question was asked; Uninstall must remove it, unlike the
    // contacts and disk files made beside it.
    Touch(folder / "home" / "app" / "file-type-asked");
    Touch(folder / "home" / "contacts");
    Touch(folder / "home" / "app" / "disks" / "one.vimble");

    QString text;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
        }
    });
    answerer.start(10);
    EXPECT_EQ(Program::Uninstall(), 0);

    EXPECT_FALSE(FileType::IsRegistered());
    EXPECT_FALSE(fs::exists(FileType::MimePackagePath()));
    EXPECT_FALSE(fs::exists(MainWindow::IconFolder()));
    EXPECT_FALSE(fs::exists(folder / "home" / "app" / "file-type-asked"));
    EXPECT_TRUE(fs::exists(folder / "home" / "contacts"));
    EXPECT_TRUE(fs::exists(folder / "home" / "app" / "disks" / "one.vimble"));
    // The running executable's path, so the expected message names the file and folder the user is
    // told to delete.
    const auto exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(text.toStdString(), "Tessarine is no longer among your applications, and .vimble files no longer open "
                                  "with it. Your disks and your key are kept.\n\nTo finish, delete " +
                                      exe.filename().string() + " from " + exe.parent_path().string() + ".");
    // Nothing registered: a second uninstall is no error.
    EXPECT_EQ(Program::Uninstall(), 0);
}

} // namespace
