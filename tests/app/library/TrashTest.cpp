// Files put into the user's Trash as the desktop's tools find them: read back and restored by
// trash-cli, a program of its own that knows the Trash only from its published layout.
#include "app/library/Trash.h"

#include "app/library/IoError.h"
#include "app/library/TemporaryFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Tessarine::Win::App {
namespace {

namespace fs = std::filesystem;
using Testing::ReadText;
using namespace std::chrono_literals;

// Copies each char of the text into one byte, giving the content form that Trash::Put takes.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Each test gets its own temporary folder that holds both the data folder, where the Trash lives,
// and the user folder that trashed files are restored into.
class TrashTest : public testing::Test {
protected:
    // A trash-cli command run with this test's data folder as the user's; its output.
    QString TrashCli(const QString& command, const QStringList& arguments = {}, const QByteArray& input = {},
                     const fs::path& in = {}) {
        QProcess process;
        // XDG_DATA_HOME makes trash-cli look for the Trash under this test's data folder, and HOME
        // points at the test's user folder, so the real user's Trash is never read or changed.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_DATA_HOME"_qs, QString::fromStdString(data.string()));
        environment.insert(u"HOME"_qs, QString::fromStdString(user.string()));
        process.setProcessEnvironment(environment);
        // By default trash-cli runs in the user folder; Restore passes the original file's folder
        // instead.
        process.setWorkingDirectory(QString::fromStdString((in.empty() ? user : in).string()));
        process.start(command, arguments);
        // Whatever the command would read as the user's answer is written first, and closing the
        // channel ends its input so a prompt cannot wait for more.
        process.write(input);
        process.closeWriteChannel();
        // A timeout is recorded as a failure, but the output read so far is still returned.
        EXPECT_TRUE(process.waitForFinished(20000)) << command.toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // trash-list's lines about files from the user's folder, which is this test's alone: "date
    // time original-path".
    QStringList Listed() {
        QStringList lines;
        // Only lines that name this test's user folder are kept, so entries that trash-cli finds
        // in other Trash folders do not count.
        for (const QString& line : TrashCli(u"trash-list"_qs).split(u'\n', Qt::SkipEmptyParts)) {
            if (line.contains(QString::fromStdString(user.string()))) {
                lines.push_back(line);
            }
        }
        // Sorting makes the comparison independent of the order trash-cli lists entries in.
        lines.sort();
        return lines;
    }

    // Restores the entry trashed from that path, as a user picks it in trash-restore.
    void Restore(const fs::path& original, size_t which = 0) {
        // The first run only prints the numbered entries; nothing is restored yet, because no
        // answer is given on its input.
        const QStringList offered = TrashCli(u"trash-restore"_qs, {}, {}, original.parent_path()).split(u'\n');
        size_t seen = 0;
        for (const QString& line : offered) {
            // Captures the entry's number and its original path from lines shaped like "  3 date
            // time /path".
            const QRegularExpressionMatch match =
                QRegularExpression(u"^\\s*(\\d+) \\S+ \\S+ (.*)$"_qs).match(line);
            // The count of matches only increases for entries with the wanted path, so which = 1
            // skips the first such entry and restores the second.
            if (match.hasMatch() && match.captured(2).toStdString() == original.string() && seen++ == which) {
                // The second run answers the prompt with the chosen number and a newline.
                TrashCli(u"trash-restore"_qs, {}, match.captured(1).toUtf8() + '\n', original.parent_path());
                return;
            }
        }
        ADD_FAILURE() << "trash-restore does not offer " << original;
    }

    // Declared before data, user and trash, because those three are built from it and members are
    // initialised in declaration order.
    Testing::TemporaryFolder folder;
    fs::path data = folder / "data";
    fs::path user = folder / "user";
    // The Trash puts files under data/Trash and records the user folder as where they are restored
    // to.
    Trash trash{data / "Trash", user};
};

TEST_F(TrashTest, WhatIsPutInIsListedAndRestoredByTheDesktopsTools) {
    fs::create_directories(user);
    // A fixed send time, so the file's modification time can be compared exactly.
    const auto sent = std::chrono::system_clock::from_time_t(1'700'000'000);
    struct Case {
        const char* rule;
        std::string name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"a plain name", "vimble-for-bo.vimble", "the first disk"},
        {"the same name again is another file", "vimble-for-bo.vimble", "the second disk"},
        {"letters of any script, escaped in the note and read back", "vimble-for-zoë-日本.vimble", "a third disk"},
        {"characters a path escapes", "vimble-for-a b%c.vimble", "a fourth disk"},
    };
    std::vector<fs::path> inTrash;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Taken before the put, so the note's date may match either this moment or the moment
        // after, if the clock's second ticks over in between.
        const auto before = std::chrono::system_clock::now();
        const fs::path put = trash.Put(c.name, Bytes(c.content), sent);
        // The stored name may differ from the one asked for, as with the second
        // "vimble-for-bo.vimble", so the test keeps the path that Put returns.
        EXPECT_EQ(put.parent_path(), data / "Trash" / "files");
        EXPECT_EQ(ReadText(put), c.content);
        struct stat status {};
        ASSERT_EQ(::stat(put.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << "the user's alone";
        EXPECT_EQ(status.st_mtime, 1'700'000'000) << "dated when it was sent";
        EXPECT_EQ(put.extension(), ".vimble") << "still a disk file by its name";
        // The note for a stored file is named after it plus ".trashinfo", in the info folder next
        // to files.
        const std::string note = ReadText(data / "Trash" / "info" / (put.filename().string() + ".trashinfo"));
        EXPECT_TRUE(note.starts_with("[Trash Info]\nPath=/")) << note;
        // Dated now, in local time, to the second.
        const std::string date = note.substr(note.find("DeletionDate=") + 13, 19);
        EXPECT_TRUE(date == Trash::LocalDate(before) || date == Trash::LocalDate(std::chrono::system_clock::now()))
            << date;
        // Both puts named "vimble-for-bo.vimble" must land in different stored files.
        EXPECT_EQ(std::find(inTrash.begin(), inTrash.end(), put), inTrash.end()) << "never over an earlier one";
        inTrash.push_back(put);
    }

    // trash-cli finds each, from where it will be restored, with its date as the note gives it.
    QStringList expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string note = ReadText(data / "Trash" / "info" / (inTrash[i].filename().string() + ".trashinfo"));
        const std::string date = note.substr(note.find("DeletionDate=") + 13, 19);
        // trash-list shows the date with a space instead of the T, followed by the original path
        // under the user folder, not the stored name; so both bo entries list the same path.
        expected.push_back(QString::fromStdString(date.substr(0, 10) + " " + date.substr(11) + " " +
                                                  (user / cases[i].name).string()));
    }
    expected.sort();
    EXPECT_EQ(Listed(), expected);

    // Restored, the file is back where the note says, whole and as it was.
    Restore(user / "vimble-for-zoë-日本.vimble");
    EXPECT_EQ(ReadText(user / "vimble-for-zoë-日本.vimble"), "a third disk");
    Restore(user / "vimble-for-a b%c.vimble");
    EXPECT_EQ(ReadText(user / "vimble-for-a b%c.vimble"), "a fourth disk");
    // The two bo entries are left.
    EXPECT_EQ(Listed().size(), 2u);
    // inTrash[2] is the stored copy of the third case, the one just restored.
    EXPECT_FALSE(fs::exists(inTrash[2])) << "restoring moved it out";
}

// Slashes stay as they are, other bytes outside the letters, digits and the marks !~*'()-_. become
// %XX, and each byte of a multi-byte character is escaped on its own: ë, bytes C3 AB, becomes
// %C3%AB.
TEST_F(TrashTest, TheNotesPathEscapesAllButLettersDigitsAndTheMarks) {
    struct Case {
        std::string path;
        std::string escaped;
    };
    const Case cases[] = {
        {"/home/ann/vimble-for-bo.vimble", "/home/ann/vimble-for-bo.vimble"},
        {"/home/a b/x%y#z?.vimble", "/home/a%20b/x%25y%23z%3F.vimble"},
        {"/home/ann/zoë", "/home/ann/zo%C3%AB"},
        {"/h/!~*'()-_.", "/h/!~*'()-_."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Trash::EscapedPath(c.path), c.escaped) << c.path;
}

TEST_F(TrashTest, ANameTooLongForTheNoteIsCutWhereACharacterEnds) {
    // "vimble-for-" is 11 bytes and each ë is 2, so the loop stops at 11 + 113 × 2 = 237 bytes;
    // with ".vimble" the name is 244 bytes, within the 255 that a file name may have.
    std::string name = "vimble-for-";
    while (name.size() < 236)
        name += "ë";
    name += ".vimble";
    ASSERT_LE(name.size(), 255u);
    const fs::path first = trash.Put(name, Bytes("one"), std::chrono::system_clock::now());
    const fs::path second = trash.Put(name, Bytes("two"), std::chrono::system_clock::now());
    for (const fs::path& put : {first, second}) {
        const std::string stored = put.filename().string();
        // The note's name adds ".trashinfo", 10 bytes, so the stored name may be at most 245
        // bytes, and the second put, which must get a different name, has little room left.
        EXPECT_LE(stored.size() + 10, 255u) << "its note's name fits";
        // A cut inside a two-byte ë leaves bytes that are not valid UTF-8; these change on the way
        // through QString, so the two sides only match when every character is whole.
        EXPECT_TRUE(QString::fromStdString(stored).toUtf8() == QByteArray::fromStdString(stored))
            << "whole characters only";
        EXPECT_TRUE(stored.ends_with(".vimble"));
    }
    EXPECT_NE(first, second);
    // The second put's content must land in its own file, not over the first.
    EXPECT_EQ(ReadText(second), "two");
}

// A Trash that cannot take the file leaves nothing of the attempt, and says why.
TEST_F(TrashTest, ATrashThatCannotTakeTheFileIsAnErrorAndKeepsNothingOfIt) {
    struct Case {
        const char* rule;
        std::function<bool(const fs::path& trashFolder)> prepare;
        bool needsRoot;
    };
    const std::vector<Case> cases = {
        {"a file where the trash's folder should be",
         [](const fs::path& at) {
             fs::create_directories(at);
             // A plain file named "files" stands where the Trash keeps its stored files.
             Testing::WriteText(at / "files", "not a folder");
             return true;
         },
         false},
        {"a file system without room for the file",
         [](const fs::path& at) {
             // A 64 KiB file system cannot hold the 200 000 bytes that are put below.
             fs::create_directories(at);
             // Room for the notes, not for the file.
             return QProcess::execute(u"mount"_qs, {u"-t"_qs, u"tmpfs"_qs, u"-o"_qs, u"size=64k"_qs, u"tmpfs"_qs,
                                                    QString::fromStdString(at.string())}) == 0;
         },
         true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.rule);
        if (c.needsRoot && ::geteuid() != 0) {
            continue; // only root mounts a file system of a chosen size
        }
        // Each case gets a fresh folder, so what one case leaves cannot affect the next.
        const fs::path at = folder / ("full-" + std::to_string(i)) / "Trash";
        ASSERT_TRUE(c.prepare(at));
        const Trash full(at, user);
        try {
            full.Put("vimble-for-bo.vimble", std::vector<uint8_t>(200'000, 'd'), std::chrono::system_clock::now());
            ADD_FAILURE() << "put into a trash that cannot take it";
        } catch (const IoError& error) {
            // The message has to name the Trash folder that failed.
            EXPECT_THAT(error.what(), ::testing::HasSubstr(at.string())) << "the message names where";
        }
        for (const char* part : {"files", "info"}) {
            // Either folder may not exist at all; where one does, it must hold nothing left from
            // the attempt.
            if (fs::is_directory(at / part)) {
                EXPECT_TRUE(fs::is_empty(at / part)) << part;
            }
        }
        if (c.needsRoot) {
            // Unmounting lets the temporary folder's removal reach what lies under the mount
            // point.
            QProcess::execute(u"umount"_qs, {QString::fromStdString(at.string())});
        }
    }
}

// The regular files below a folder, links not followed: what a put left there.
std::vector<fs::path> FilesBelow(const fs::path& top) {
    std::vector<fs::path> found;
    // The iterator does not descend through links to folders, and symlink_status does not count a
    // link as a regular file.
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (entry.symlink_status().type() == fs::file_type::regular) {
            found.push_back(entry.path());
        }
    }
    return found;
}

mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    // stat follows links; a failure gives 0, which never equals the 0700 the test expects.
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A folder someone else could read or change never takes the user's file: the data folder, the
// Trash or its two folders of another user, or reached through a link to one, or a data folder
// others can write in. Nothing is written anywhere, and the sentence names the folder and why. The
// user's own folders, through their own links or made new in a shared folder such as /tmp, take it,
// made private.
TEST_F(TrashTest, AFolderSomeoneElseCouldReadOrChangeTakesNothing) {
    const bool root = ::geteuid() == 0;
    // Another user's folder that they, and so far anyone, can write in: as root, one given to
    // nobody (65534); otherwise the system's root folder, which is root's.
    const auto foreign = [&](const fs::path& at) {
        // Without root, the folder given is ignored and / stands for another user's folder, which
        // is why cases that need a folder of a chosen name are marked needsRoot.
        if (!root) {
            return fs::path("/");
        }
        fs::create_directories(at);
        ::chmod(at.c_str(), 0777);
        EXPECT_EQ(::chown(at.c_str(), 65534, 65534), 0);
        return at;
    };
    const auto own = [](const fs::path& at, mode_t mode = 0700) {
        // chmod changes only the last folder of the path; any folders made above it keep their
        // default modes.
        fs::create_directories(at);
        ::chmod(at.c_str(), mode);
        return at;
    };
    const auto belongs = [](const fs::path& folder) {
        // The exact sentences the refusal must carry, built from the path of the folder that was
        // refused.
        return "Could not use the folder " + folder.string() + ": it belongs to another user.";
    };
    const auto leads = [](const fs::path& link, const fs::path& to) {
        return "Could not use the folder " + link.string() + ": it leads to " + to.string() +
               ", which belongs to another user.";
    };
    struct Setup {
        fs::path trash;
        // Compared with the whole message of the IoError, so any change in wording breaks the
        // cases.
        std::string refusal; // empty: the file is put
    };
    struct Case {
        const char* rule;
        std::function<Setup(const fs::path& at)> prepare;
        bool needsRoot = false; // to give a folder of a chosen name to another user
    };
    const std::vector<Case> cases = {
        {"the data folder is another user's",
         [&](const fs::path& at) {
             const fs::path data = foreign(at / "bob");
             return Setup{data / "Trash", belongs(data)};
         }},
        {"the data folder is to be made in another user's folder",
         [&](const fs::path& at) {
             const fs::path bob = foreign(at / "bob");
             return Setup{bob / "data" / "Trash", belongs(bob)};
         },
         true},
        {"the data folder is a link to another user's folder",
         [&](const fs::path& at) {
             const fs::path bob = foreign(at / "bob");
             fs::create_directories(at / "home");
             fs::create_directory_symlink(bob, at / "home" / "data");
             return Setup{at / "home" / "data" / "Trash", leads(at / "home" / "data", bob)};
         }},
        {"the Trash is another user's",
         [&](const fs::path& at) {
             own(at / "data");
             return Setup{at / "data" / "Trash", belongs(foreign(at / "data" / "Trash"))};
         },
         true},
        {"files is a link to another user's folder",
         [&](const fs::path& at) {
             own(at / "data" / "Trash");
             const fs::path bob = foreign(at / "bob");
             fs::create_directory_symlink(bob, at / "data" / "Trash" / "files");
             return Setup{at / "data" / "Trash", leads(at / "data" / "Trash" / "files", bob)};
         }},
        {"info is a link to another user's folder",
         [&](const fs::path& at) {
             own(at / "data" / "Trash" / "files");
             const fs::path bob = foreign(at / "bob");
             fs::create_directory_symlink(bob, at / "data" / "Trash" / "info");
             return Setup{at / "data" / "Trash", leads(at / "data" / "Trash" / "info", bob)};
         }},
        {"the data folder is the user's, but anyone can write in it",
         [&](const fs::path& at) {
             // Mode 0777: write access for others.
             const fs::path data = own(at / "data", 0777);
             return Setup{data / "Trash", "Could not use the folder " + data.string() +
                                              ": other users can add and remove files in it."};
         }},
        {"the data folder is the user's, but their group can write in it",
         [&](const fs::path& at) {
             // Mode 0770 gives the group write access and is refused with the same sentence as
             // 0777.
             const fs::path data = own(at / "data", 0770);
             return Setup{data / "Trash", "Could not use the folder " + data.string() +
                                              ": other users can add and remove files in it."};
         }},
        {"the user's Trash, open to others, is made private",
         [&](const fs::path& at) {
             // A Trash the user owns with mode 0755 is taken, and the success branch below expects
             // it to become 0700.
             own(at / "data" / "Trash", 0755);
             return Setup{at / "data" / "Trash", ""};
         }},
        {"files is a link to a folder of the user's own",
         [&](const fs::path& at) {
             own(at / "data" / "Trash");
             // The link leads to a folder of the user's own with mode 0755; the check below
             // follows it and expects the target itself to be 0700.
             fs::create_directory_symlink(own(at / "elsewhere", 0755), at / "data" / "Trash" / "files");
             return Setup{at / "data" / "Trash", ""};
         }},
        {"the data folder is made in a shared folder whose sticky bit keeps it the user's",
         [&](const fs::path& at) {
             // Mode 01777, like /tmp: anyone may add entries, but the sticky bit keeps others from
             // removing or renaming what the user makes there, and ann/data/Trash does not exist
             // yet.
             const fs::path shared = own(at / "shared", 01777);
             return Setup{shared / "ann" / "data" / "Trash", ""};
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.rule);
        if (c.needsRoot && !root) {
            continue; // only root gives a folder of a chosen name to another user
        }
        // Each case gets a fresh folder, so FilesBelow only sees what this case's put wrote.
        const fs::path at = folder / ("case-" + std::to_string(i));
        fs::create_directories(at);
        const Setup setup = c.prepare(at);
        const Trash checked(setup.trash, user);
        try {
            const fs::path put = checked.Put("vimble-for-bo.vimble", Bytes("a disk"), std::chrono::system_clock::now());
            // A case that expected a refusal fails here, and the message shows where the file
            // went.
            EXPECT_EQ(setup.refusal, "") << "put into " << put;
            EXPECT_EQ(ReadText(put), "a disk");
            for (const char* part : {"", "files", "info"}) {
                // canonical resolves the Trash and its two folders, links included, so the mode
                // checked is that of the folder that really holds the files; the empty part checks
                // the Trash itself.
                EXPECT_EQ(ModeOf(fs::canonical(setup.trash / part)), 0700u) << "the user's alone: " << part;
            }
        } catch (const IoError& error) {
            EXPECT_EQ(error.what(), setup.refusal);
            // Files that the case made on purpose are only folders and links, so any regular file
            // here was written by the put.
            EXPECT_EQ(FilesBelow(at), std::vector<fs::path>{}) << "nothing written";
        }
    }
}

// A Trash holding every name the file could have says so, rather than why the last name failed.
TEST_F(TrashTest, ATrashWithEveryNameTakenSaysSo) {
    fs::create_directories(data / "Trash" / "info");
    // Notes another program left, for files it is still putting in.
    Testing::WriteText(data / "Trash" / "info" / "vimble-for-bo.vimble.trashinfo", "");
    for (int n = 2; n <= 1000; ++n) {
        Testing::WriteText(data / "Trash" / "info" / ("vimble-for-bo." + std::to_string(n) + ".vimble.trashinfo"), "");
    }
    try {
        trash.Put("vimble-for-bo.vimble", Bytes("a disk"), std::chrono::system_clock::now());
        ADD_FAILURE() << "put under a taken name";
    } catch (const IoError& error) {
        EXPECT_EQ(error.what(), "The Trash has no name left for vimble-for-bo.vimble: every name from "
                                "vimble-for-bo.vimble to vimble-for-bo.1000.vimble is taken in " +
                                    (data / "Trash").string() + ".");
    }
    EXPECT_TRUE(fs::is_empty(data / "Trash" / "files"));
    // No note is added and none of those already there is removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "Trash" / "info"), fs::directory_iterator()), 1000);
}

TEST_F(TrashTest, TheUsersTrashIsInTheirDataFolder) {
    struct Case {
        const char* rule;
        const char* dataHome;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {"XDG_DATA_HOME names it", "/data/ann", "/data/ann/Trash"},
        {"unset: the folder under the home", nullptr, "/home/ann/.local/share/Trash"},
        {"a relative value counts as none", "data", "/home/ann/.local/share/Trash"},
    };
    const char* home = std::getenv("HOME");
    // Copied before setenv, which may invalidate the string getenv returned; the pointer itself is
    // used below only as a test for null.
    const std::string savedHome = home ? home : "";
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const std::string savedData = dataHome ? dataHome : "";
    ::setenv("HOME", "/home/ann", 1);
    for (const Case& c : cases) {
        if (c.dataHome)
            ::setenv("XDG_DATA_HOME", c.dataHome, 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        // An absolute XDG_DATA_HOME gives that folder plus Trash; unset or relative, the Trash is
        // HOME/.local/share/Trash, and HOME is also where files are restored to.
        const Trash users = Trash::OfUser();
        EXPECT_EQ(users.Folder(), c.folder) << c.rule;
        EXPECT_EQ(users.RestoreFolder(), "/home/ann") << c.rule;
    }
    // Puts both variables back as they were, unset included, so later tests see the real
    // environment.
    home ? ::setenv("HOME", savedHome.c_str(), 1) : ::unsetenv("HOME");
    dataHome ? ::setenv("XDG_DATA_HOME", savedData.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace Tessarine::Win::App
