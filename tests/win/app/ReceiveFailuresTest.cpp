// The one alert for the files of an arrival that could not be received: each names its file as the
// user knows it.
#include "win/app/ReceiveFailures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tessarine::Win::App::ReceiveFailures {
namespace {

// Each case gives a list of failures (a path, possibly empty, and a sentence) and a total count,
// and expects Told to name each file by its base name. It uses the whole path only when another
// listed path in a different folder ends in the same name. Example: /home/ann/a.vimble and
// /media/stick/a.vimble get whole paths, while b.vimble keeps its short name.
TEST(ReceiveFailuresTest, EachFailureNamesItsFileByItsNameUnlessTwoShareIt) {
    // This sentence does not contain the path, so the expected text puts the file's name and a
    // colon in front of it.
    const QString notADisk = u"That is not a Tessarine disk. This is not a disk file."_qs;
    // This sentence does contain the full path, and the expected text shows that path cut down to
    // the name the user knows, not put in front a second time.
    const auto missing = [](const char* path) {
        return u"Could not receive "_qs + QString::fromUtf8(path) + u": there is no such file."_qs;
    };
    // failed may exceed listed.size(). The surplus is told in a closing paragraph, with "file" for
    // 1 and "files" for 2 or more.
    struct Case {
        const char* rule;
        std::vector<Failure> listed;
        size_t failed;
        std::string told;
    };
    const Case cases[] = {
        {"a file that is not there, by its name", {{"/home/ann/missing.vimble", missing("/home/ann/missing.vimble")}}, 1,
         "Could not receive missing.vimble: there is no such file."},
        {"a sentence that does not name the file follows its name",
         {{"/home/ann/notes.txt", notADisk}}, 1, "notes.txt: That is not a Tessarine disk. This is not a disk file."},
        {"bytes that came without a file are told as they are", {{{}, notADisk}}, 1, notADisk.toStdString()},
        {"several, one to a paragraph, in the order they came",
         {{"/home/ann/missing.vimble", missing("/home/ann/missing.vimble")}, {"/tmp/notes.txt", notADisk}}, 2,
         "Could not receive missing.vimble: there is no such file.\n\n"
         "notes.txt: That is not a Tessarine disk. This is not a disk file."},
        {"two of one name in different folders, by their whole paths",
         {{"/home/ann/a.vimble", missing("/home/ann/a.vimble")}, {"/media/stick/a.vimble", notADisk},
          {"/media/stick/b.vimble", notADisk}},
         3,
         "Could not receive /home/ann/a.vimble: there is no such file.\n\n"
         "/media/stick/a.vimble: That is not a Tessarine disk. This is not a disk file.\n\n"
         "b.vimble: That is not a Tessarine disk. This is not a disk file."},
        {"the same file twice is still one name",
         {{"/tmp/notes.txt", notADisk}, {"/tmp/notes.txt", notADisk}}, 2,
         "notes.txt: That is not a Tessarine disk. This is not a disk file.\n\n"
         "notes.txt: That is not a Tessarine disk. This is not a disk file."},
        {"those beyond the list are counted", {{"/tmp/notes.txt", notADisk}}, 3,
         "notes.txt: That is not a Tessarine disk. This is not a disk file.\n\nAnd 2 more files could not be received."},
        {"one beyond it", {{"/tmp/notes.txt", notADisk}}, 2,
         "notes.txt: That is not a Tessarine disk. This is not a disk file.\n\nAnd 1 more file could not be received."},
    };
    // SCOPED_TRACE attaches the case's rule to any failure inside the loop, so a mismatch says
    // which rule broke.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(Told(c.listed, c.failed).toStdString(), c.told);
    }
}

} // namespace
} // namespace Tessarine::Win::App::ReceiveFailures
