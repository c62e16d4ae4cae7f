/*
 * Checks how FileType registers the .vimble type with the desktop: its desktop entry, a MIME
 * package, icons and a mimeapps.list default, all under a temporary data and config home given
 * through DesktopPlaces. Snapshot records the whole folder tree, so a test can check that
 * Unregister restores, byte for byte, what was there before Register. desktop-file-validate and
 * xdg-mime run as child processes through RunTool, to see the files as the desktop's own tools do.
 * The xdg-mime test alone takes its places from the process environment, which it points at the
 * temporary folder.
 */
#include "win/native/FileIcon.h"
#include "win/native/FileType.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

using namespace Tessarine::Win::Native;
namespace fs = std::filesystem;

namespace {

class TemporaryFolder {
public:
    // mkdtemp fills in the six Xs to make a new folder of its own and writes the name back into
    // pattern; a failure throws before any path is set.
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "tessarine-filetype-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
        fs::create_directories(path / "data");
        fs::create_directories(path / "config");
    }
    // Errors are ignored so that the destructor cannot throw while a failed test is unwinding.
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Every place made from one folder shares its data and config homes and differs only in exe,
    // which is how the tests model two copies of the program installed side by side.
    DesktopPlaces Places(const fs::path& exe = "/opt/tessarine/tessarine") const {
        return {.dataHome = path / "data", .configHome = path / "config", .exe = exe, .updateDatabases = false};
    }
    fs::path path;
};

class ScopedEnvironment {
public:
    // Remembers whether the variable was set and to what, then sets it, or unsets it for nullopt.
    // The destructor puts back exactly that earlier state. name is kept as a pointer, so it must
    // outlive the object; the string literals used here do.
    ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name(name) {
        if (const char* old = std::getenv(name)) {
            previous = old;
        }
        Set(value);
    }
    ~ScopedEnvironment() { Set(previous); }

private:
    void Set(const std::optional<std::string>& value) {
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    const char* name;
    std::optional<std::string> previous;
};

// A file that does not exist reads as the empty string.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every folder and file under the root, with each file's bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto name = fs::relative(entry.path(), root).string();
        entries[name] = entry.is_directory() ? "<folder>" : ReadText(entry.path());
    }
    return entries;
}

struct ToolResult {
    int exitCode;
    std::string output;
};

// Error output is merged with standard output, so a tool's complaints end up in output. A tool
// that runs past 30 seconds gives exit code -1.
ToolResult RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        return {-1, "did not finish"};
    }
    return {process.exitCode(), process.readAll().trimmed().toStdString()};
}

std::string DefaultLine(const DesktopPlaces& places) {
    std::string prefix = std::string(FileType::MimeType) + "=";
    std::istringstream lines(ReadText(FileType::MimeAppsPath(places)));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) {
            return line.substr(prefix.size());
        }
    }
    return "<none>";
}

const std::string DiskMagic = std::string("\x89VMB\r\n\x1a\n", 8);

} // namespace

// For each starting state, Register must leave a full registration, with a picture of the exact
// size at every icon size in both icon folders. Unregister must then restore the snapshot, other
// programs' files and hand-written comments included, and a second Unregister must change nothing.
TEST(FileType, UnregisterRemovesExactlyWhatRegisterWrote) {
    struct Case {
        const char* rule;
        std::map<std::string, std::string> before; // files under the temporary root
    };
    const Case cases[] = {
        {"a desktop without any registration", {}},
        {"a desktop with other programs' files",
         {{"config/mimeapps.list", "# kept by hand\n[Added Associations]\ntext/plain=editor.desktop;\n\n"
                                   "[Default Applications]\ntext/plain=editor.desktop\napplication/pdf=viewer.desktop;\n"},
          {"data/applications/editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %f\n"},
          {"data/mime/packages/other.xml", "<mime-info/>\n"},
          {"data/icons/hicolor/48x48/apps/editor.png", "not really a picture"}}},
    };
    for (const auto& c : cases) {
        TemporaryFolder root;
        for (const auto& [name, text] : c.before) {
            WriteText(root.path / name, text);
        }
        auto places = root.Places();
        auto before = Snapshot(root.path);

        auto icon = FileIcon::WriteInto(places.IconFolder());
        FileType::Register(icon, places);
        EXPECT_TRUE(FileType::IsRegistered(places)) << c.rule;
        EXPECT_TRUE(FileType::IsRegisteredHere(places)) << c.rule;
        EXPECT_EQ(FileType::RegisteredExe(places), places.exe) << c.rule;
        // The whole value must be the program's id alone, with no other program or trailing
        // separator beside it.
        EXPECT_EQ(DefaultLine(places), FileType::DesktopId) << c.rule;
        EXPECT_NE(ReadText(FileType::MimePackagePath(places)).find("<glob pattern=\"*.vimble\"/>"), std::string::npos);
        for (int size : FileType::IconSizes) {
            auto folder = places.dataHome / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size));
            for (auto file : {folder / "apps/tessarine.png", folder / "mimetypes/application-vnd.tessarine.vimble.png"}) {
                EXPECT_EQ(QImage(QString::fromStdString(file.string())).size(), QSize(size, size)) << file;
            }
        }

        FileType::Unregister(places.IconFolder(), places);
        EXPECT_FALSE(FileType::IsRegistered(places)) << c.rule;
        EXPECT_EQ(Snapshot(root.path), before) << c.rule;
        FileType::Unregister(places.IconFolder(), places); // nothing registered: nothing happens
        EXPECT_EQ(Snapshot(root.path), before) << c.rule;
    }
}

TEST(FileType, UnregisterLeavesAnotherProgramsDefault) {
    struct Case {
        const char* rule;
        std::string defaultAfterRegister;
        std::string defaultAfterUnregister;
    };
    const Case cases[] = {
        {"another program took the type over", "other.desktop", "other.desktop"},
        {"Tessarine only as a fallback", "other.desktop;tessarine.desktop;", "other.desktop;"},
        {"another program as Tessarine's fallback", "tessarine.desktop;other.desktop", "other.desktop;"},
    };
    for (const auto& c : cases) {
        TemporaryFolder root;
        auto places = root.Places();
        FileType::Register(std::nullopt, places);
        auto mimeApps = FileType::MimeAppsPath(places);
        // mimeapps.list is rewritten after Register, as another program or the user would have
        // left it.
        WriteText(mimeApps, "[Default Applications]\n" + std::string(FileType::MimeType) + "=" +
                                c.defaultAfterRegister + "\n");

        FileType::Unregister(places.IconFolder(), places);
        // Unregister takes only Tessarine's own id out of the list and leaves the rest.
        // "other.desktop;tessarine.desktop;" becomes "other.desktop;", and a list without
        // Tessarine stays as it was.
        EXPECT_EQ(DefaultLine(places), c.defaultAfterUnregister) << c.rule;
        EXPECT_FALSE(fs::exists(FileType::ShortcutPath(places))) << c.rule;
        EXPECT_FALSE(fs::exists(FileType::MimePackagePath(places))) << c.rule;
    }
}

TEST(FileType, TheCommandQuotesAnyProgramPathAndValidates) {
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-utils is one of the project's packages";
    // The paths hold a space, quotes, a dollar sign, a backtick, a backslash, a percent sign and
    // non-ASCII letters. Each must give a command line the validator accepts and that
    // RegisteredExe reads back as the same path.
    const char* exes[] = {
        "/opt/tessarine/tessarine",
        "/home/someone/My Programs/tessarine",
        "/opt/\"quoted\" $HOME `tick`/tessarine",
        "/opt/back\\slash/100%/tessarine",
        "/opt/ünïcödé/tessarine",
    };
    for (const char* exe : exes) {
        TemporaryFolder root;
        auto places = root.Places(exe);
        FileType::Register(FileIcon::WriteInto(places.IconFolder()), places);
        auto result = RunTool(validator, {QString::fromStdString(FileType::ShortcutPath(places).string())});
        EXPECT_EQ(result.exitCode, 0) << exe << ": " << result.output;
        // The validator may print warnings and still exit with 0, so its output is searched for
        // errors too.
        EXPECT_EQ(result.output.find("error"), std::string::npos) << exe << ": " << result.output;
        EXPECT_EQ(FileType::RegisteredExe(places), fs::path(exe)) << ReadText(FileType::ShortcutPath(places));
    }
}

TEST(FileType, RegisteredExeIsTheQuotedFirstArgumentOnly) {
    struct Case {
        const char* rule;
        std::string execLine;
        std::optional<fs::path> expected;
    };
    // The program path is taken only from a quoted first argument of the plain Exec key. Inside
    // the quotes \" gives ", four backslashes give one, and %% gives %.
    const Case cases[] = {
        {"quoted program", R"(Exec="/opt/t/tessarine" %f)", "/opt/t/tessarine"},
        {"unquoted, as written by hand", "Exec=/opt/t/tessarine %f", std::nullopt},
        {"empty quotes", R"(Exec="" %f)", std::nullopt},
        {"no closing quote", R"(Exec="/opt/t/tessarine %f)", std::nullopt},
        {"escaped quotes inside", R"(Exec="/a \"b\"/c" %f)", "/a \"b\"/c"},
        {"a backslash is escaped twice", R"(Exec="/a\\\\b" %f)", "/a\\b"},
        {"a percent sign is doubled", R"(Exec="/100%%/t" %f)", "/100%/t"},
        {"a localised key is not the command", R"(Exec[de]="/x" %f)", std::nullopt},
        {"no command", "Name=Tessarine", std::nullopt},
    };
    for (const auto& c : cases) {
        TemporaryFolder root;
        auto places = root.Places();
        WriteText(FileType::ShortcutPath(places), "[Desktop Entry]\nType=Application\n" + c.execLine + "\n");
        EXPECT_EQ(FileType::RegisteredExe(places), c.expected) << c.rule;
    }
    TemporaryFolder root;
    // With no desktop entry written at all, there is nothing to read a path from.
    EXPECT_EQ(FileType::RegisteredExe(root.Places()), std::nullopt) << "no entry at all";
}

TEST(FileType, ASecondCopyTakesTheRegistrationOver) {
    TemporaryFolder root;
    // Both places share one data and config home and differ only in the program path.
    auto first = root.Places("/opt/first/tessarine");
    auto second = root.Places("/home/someone/second/tessarine");
    FileType::Register(std::nullopt, first);
    EXPECT_TRUE(FileType::IsRegisteredHere(first));
    // IsRegistered holds whichever copy registered, while IsRegisteredHere holds only for the copy
    // whose path is in the entry.
    EXPECT_TRUE(FileType::IsRegistered(second));
    EXPECT_FALSE(FileType::IsRegisteredHere(second));

    FileType::Register(std::nullopt, second);
    // The entry is shared, so the first copy now reads the second one's path.
    EXPECT_EQ(FileType::RegisteredExe(first), second.exe);
    EXPECT_TRUE(FileType::IsRegisteredHere(second));
    EXPECT_FALSE(FileType::IsRegisteredHere(first));
    EXPECT_FALSE(FileType::IsRegisteredHere(root.Places("/home/someone/SECOND/tessarine")))
        << "file names are case-sensitive, so another letter case is another program";

    // With the MIME package gone, the entry alone no longer counts as registered here.
    fs::remove(FileType::MimePackagePath(second));
    EXPECT_FALSE(FileType::IsRegisteredHere(second)) << "a registration without its type is not complete";
}

TEST(FileType, RegisterWithoutItsOwnPathWritesNothing) {
    TemporaryFolder root;
    auto places = root.Places();
    // An unknown program path must throw before any file is written, which the snapshot compared
    // below confirms.
    places.exe.reset();
    auto before = Snapshot(root.path);
    try {
        FileType::Register(std::nullopt, places);
        ADD_FAILURE() << "registered without a program path";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "The program's own path is unknown.");
    }
    EXPECT_EQ(Snapshot(root.path), before);
}

TEST(FileType, TheDesktopKnowsTheTypeByNameAndByContent) {
    const QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
    ASSERT_FALSE(xdgMime.isEmpty()) << "xdg-utils is one of the project's packages";
    TemporaryFolder root;
    // The scoped variables are undone in reverse order when the test ends, so the redirection
    // stays within this test.
    ScopedEnvironment data("XDG_DATA_HOME", (root.path / "data").string());
    ScopedEnvironment config("XDG_CONFIG_HOME", (root.path / "config").string());
    // xdg-mime asks GIO on a GNOME desktop; the local file system is all it needs to read.
    ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", "GNOME");
    ScopedEnvironment vfs("GIO_USE_VFS", "local");
    auto places = DesktopPlaces::OfProcess();
    ASSERT_EQ(places.dataHome, root.path / "data");
    ASSERT_EQ(places.configHome, root.path / "config");

    // The explicit length 8 keeps the zero bytes, which a plain C string would end at.
    const std::map<std::string, std::string> files = {
        {"disk.vimble", DiskMagic + std::string("\x01\x00\x00\x00\x10\x00\x00\x00", 8)},
        {"disk-without-extension", DiskMagic + std::string("\x01\x00\x00\x00\x10\x00\x00\x00", 8)},
        {"named-only.vimble", "not a disk inside"},
    };
    for (const auto& [name, bytes] : files) {
        WriteText(root.path / "files" / name, bytes);
    }
    auto typeOf = [&](const std::string& name) {
        return RunTool(xdgMime, {"query", "filetype", QString::fromStdString((root.path / "files" / name).string())}).output;
    };
    // Unless the extensionless file is of another type before registering, the content match below
    // would prove nothing.
    ASSERT_NE(typeOf("disk-without-extension"), FileType::MimeType);

    FileType::Register(FileIcon::WriteInto(places.IconFolder()), places);
    for (const auto& [name, bytes] : files) {
        // The two files named .vimble are known by their name and the extensionless one by its
        // contents, whatever each file holds.
        EXPECT_EQ(typeOf(name), FileType::MimeType) << name;
    }
    EXPECT_EQ(RunTool(xdgMime, {"query", "default", FileType::MimeType}).output, FileType::DesktopId);

    FileType::Unregister(places.IconFolder(), places);
    for (const auto& [name, bytes] : files) {
        // After unregistering, neither a file's name nor its contents may give it the type.
        EXPECT_NE(typeOf(name), FileType::MimeType) << name << " after unregistering";
    }
}

TEST(FileType, IsPackagedInsideAFlatpakOrSnapOnly) {
    // Inside a Flatpak, every case would be seen as packaged, so the table below could not hold.
    if (fs::exists("/.flatpak-info")) {
        GTEST_SKIP() << "the tests themselves run inside a Flatpak";
    }
    struct Case {
        const char* rule;
        std::optional<std::string> flatpakId;
        std::optional<std::string> snap;
        bool packaged;
    };
    // An empty value counts the same as an unset variable, and a value in either variable alone is
    // enough.
    const Case cases[] = {
        {"an ordinary run", std::nullopt, std::nullopt, false},
        {"an empty variable says nothing", "", "", false},
        {"inside a Flatpak", "org.example.Tessarine", std::nullopt, true},
        {"inside a Snap", std::nullopt, "/snap/tessarine/7", true},
    };
    for (const auto& c : cases) {
        // Each case's variables are restored when the iteration ends, before the next case sets
        // its own.
        ScopedEnvironment flatpak("FLATPAK_ID", c.flatpakId);
        ScopedEnvironment snap("SNAP", c.snap);
        EXPECT_EQ(FileType::IsPackaged(), c.packaged) << c.rule;
    }
}
