// Reading what a drop carries, from data laid out as X11 programs offer it: file managers' URL
// lists, browsers' link formats and Internet shortcut files as Windows and browsers write them.
#include "win/native/DragDrop.h"

#include "app/library/TemporaryFolder.h"

#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Tessarine::Win::Native {
namespace {

namespace fs = std::filesystem;
using App::Testing::WriteText;

QString UriList(const std::vector<fs::path>& paths, const std::vector<QString>& links = {}) {
    QString text;
    for (const fs::path& path : paths) {
        text += QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded) +
                u"\r\n"_qs;
    }
    for (const QString& link : links) {
        text += link + u"\r\n"_qs;
    }
    return text;
}

// Appends two bytes per code unit from QString's own UTF-16, after the FF FE byte-order mark when
// bom is set; size() counts code units, hence times 2.
QByteArray Utf16(const QString& text, bool bom) {
    QByteArray bytes = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

class DragDropTest : public testing::Test {
protected:
    // Writes the file under the fixture's folder and returns its path for the cases to compare
    // against.
    fs::path File(const std::string& name, const std::string& content = "disk") {
        const fs::path path = folder / name;
        WriteText(path, content);
        return path;
    }
    // A fresh folder for each test, so files of one test never reach another.
    App::Testing::TemporaryFolder folder;
};

TEST_F(DragDropTest, FilesComeOnceEachInTheOrderFirstDroppedAndUrlFilesGiveTheLink) {
    const fs::path a = File("a.vimble");
    const fs::path b = File("b b.zip");
    const fs::path shortcut = File("Disk.URL", "[InternetShortcut]\r\nURL=https://example.org/one\r\n");
    const fs::path second = File("two.url", "[InternetShortcut]\r\nURL=https://example.org/two\r\n");
    struct Case {
        const char* rule;
        QString uriList;
        std::vector<fs::path> paths;
        std::optional<QString> link;
    };
    // In the third case second.url comes first and gives the link, and the later Disk.URL neither
    // gives a link nor appears among the paths. In the second case a, b, a, b gives a, b.
    const std::vector<Case> cases = {
        {"two files in the order dropped, no link", UriList({b, a}), {b, a}, std::nullopt},
        {"a path dropped twice comes once, where first seen", UriList({a, b, a, b}), {a, b}, std::nullopt},
        {"the first .url file gives the link and is no path",
         UriList({second, a, shortcut}),
         {a},
         u"https://example.org/two"_qs},
        {"a web link among files is not read",
         UriList({a}, {u"https://example.org/x"_qs}),
         {a},
         std::nullopt},
        {"a web link alone, as written",
         UriList({}, {u"https://example.org/x%20y?disp=safe"_qs}),
         {},
         u"https://example.org/x%20y?disp=safe"_qs},
    };
    for (const Case& c : cases) {
        // A fresh QMimeData for each case, so formats set for one case never linger into the next.
        QMimeData data;
        data.setData(u"text/uri-list"_qs, c.uriList.toUtf8());
        const auto dropped = DataObject::Read(data);
        ASSERT_TRUE(dropped) << c.rule;
        EXPECT_EQ(dropped->Paths, c.paths) << c.rule;
        EXPECT_EQ(dropped->Link, c.link) << c.rule;
    }
}

// The forms of RFC 8089: a file address without a host or with "localhost" is this computer's.
TEST_F(DragDropTest, OnlyFileAddressesOfThisComputerArePaths) {
    const fs::path a = File("a.vimble");
    const std::string at = a.string();
    struct Case {
        const char* rule;
        QString uriList;
        std::vector<fs::path> paths;
        std::optional<QString> otherComputer;
    };
    // %FF is decoded as the raw byte, which is not valid UTF-8, so the path must be built from
    // bytes. The host comes back in lower case, and a single remote file empties Paths for the
    // whole drop.
    const std::vector<Case> cases = {
        {"no host", QString::fromStdString("file://" + at + "\r\n"), {a}, std::nullopt},
        {"localhost", QString::fromStdString("file://localhost" + at + "\r\n"), {a}, std::nullopt},
        {"no authority at all", QString::fromStdString("file:" + at + "\r\n"), {a}, std::nullopt},
        {"a file name's bytes, not characters", u"file://localhost/tmp/caf%C3%A9%FF.zip\r\n"_qs,
         {fs::path("/tmp/caf\xC3\xA9\xFF.zip")}, std::nullopt},
        {"another computer's file", u"file://FileServer.example.net/share/a.vimble\r\n"_qs, {},
         u"fileserver.example.net"_qs},
        {"one file of another computer among local ones refuses the whole drop",
         QString::fromStdString("file://" + at + "\r\nfile://nas/disk.vimble\r\n"), {}, u"nas"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        QMimeData data;
        data.setData(u"text/uri-list"_qs, c.uriList.toUtf8());
        const auto dropped = DataObject::Read(data);
        ASSERT_TRUE(dropped);
        EXPECT_EQ(dropped->Paths, c.paths);
        // No case here carries a link, so Link stays empty whatever the host.
        EXPECT_EQ(dropped->Link, std::nullopt);
        EXPECT_EQ(dropped->OtherComputer, c.otherComputer);
    }
}

TEST_F(DragDropTest, TheLinkComesFromABrowsersFormatsOnlyWhenNoFileCame) {
    // Has no URL= line, so ReadUrlFile finds no address in it, yet dropping it still gives the
    // empty link.
    const fs::path without = File("plain.url", "[InternetShortcut]\nIconIndex=0\n");
    struct Case {
        const char* rule;
        std::vector<std::pair<QString, QByteArray>> offered;
        std::optional<QString> link;
    };
    // Without the mark, text/x-moz-url is still read as UTF-16. In the last case the .url file's
    // empty link wins, so the browser format offered beside it is not read.
    const std::vector<Case> cases = {
        {"text/x-moz-url in UTF-16: its first line",
         {{u"text/x-moz-url"_qs, Utf16(u"https://example.org/m\nThe title"_qs, false)}},
         u"https://example.org/m"_qs},
        {"text/x-moz-url with a byte-order mark",
         {{u"text/x-moz-url"_qs, Utf16(u"https://example.org/b\nT"_qs, true)}},
         u"https://example.org/b"_qs},
        {"_NETSCAPE_URL: its first line",
         {{u"_NETSCAPE_URL"_qs, "https://example.org/n\nTitle"}},
         u"https://example.org/n"_qs},
        {"a .url file without an address gives the empty link and the dragged one is not read",
         {{u"text/uri-list"_qs, UriList({without}).toUtf8()},
          {u"text/x-moz-url"_qs, Utf16(u"https://example.org/dragged"_qs, false)}},
         u""_qs},
    };
    for (const Case& c : cases) {
        QMimeData data;
        for (const auto& [type, bytes] : c.offered) {
            data.setData(type, bytes);
        }
        const auto dropped = DataObject::Read(data);
        ASSERT_TRUE(dropped) << c.rule;
        EXPECT_TRUE(dropped->Paths.empty()) << c.rule;
        EXPECT_EQ(dropped->Link, c.link) << c.rule;
    }
}

TEST_F(DragDropTest, ADropWithNothingUsableIsNone) {
    QMimeData text;
    text.setText(u"https://example.org/only-as-text"_qs);
    // Plain text is no format a drop is read from: Offers says so and Read gives nothing.
    EXPECT_FALSE(DataObject::Offers(text));
    EXPECT_FALSE(DataObject::Read(text));
    QMimeData emptyList;
    // A list of nothing but a comment line names no entry, so the drop reads as none.
    emptyList.setData(u"text/uri-list"_qs, "# a comment only\r\n");
    EXPECT_FALSE(DataObject::Read(emptyList));
}

TEST_F(DragDropTest, AnInternetShortcutGivesTheRestOfItsFirstUrlLineAsWritten) {
    struct Case {
        const char* rule;
        QByteArray content;
        std::optional<QString> link;
    };
    const QString twoLines =
        u"[InternetShortcut]\r\nURL=https://Example.org/A?x=%41 \r\nurl=https://second\r\n"_qs;
    // The first line whose key is URL in any letter case wins, and its value is kept as written,
    // trailing space included. CR alone ends a line, a byte-order mark of UTF-8 or UTF-16 is
    // skipped, and a space before the = or before the key means no match.
    const std::vector<Case> cases = {
        {"capitals, second line, not trimmed", twoLines.toUtf8(), u"https://Example.org/A?x=%41 "_qs},
        {"lower case, lines ended by CR alone", "[x]\rurl=http://a/b\rURL=http://c\r", u"http://a/b"_qs},
        {"lines ended by LF, mixed case", "[x]\nUrL=ftp://f\n", u"ftp://f"_qs},
        {"the last line without an end", "[x]\nURL=https://end", u"https://end"_qs},
        {"an empty address is still one", "URL=\r\n", u""_qs},
        {"UTF-16 with its byte-order mark", Utf16(u"[x]\r\nURL=https://ütf16/\r\n"_qs, true),
         u"https://ütf16/"_qs},
        {"UTF-8 with its byte-order mark", "\xEF\xBB\xBFURL=https://bom8\n", u"https://bom8"_qs},
        {"the = must follow at once", "URL =https://no\n", std::nullopt},
        {"not at the line's start", " URL=https://no\n", std::nullopt},
        {"no such line", "[InternetShortcut]\r\nIconFile=x\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const fs::path path = folder / "shortcut.url";
        WriteText(path, c.content.toStdString());
        EXPECT_EQ(DataObject::ReadUrlFile(path), c.link) << c.rule;
    }
}

TEST_F(DragDropTest, AnInternetShortcutThatIsNoSmallRegularFileGivesNoAddress) {
    // The URL line alone would be valid; the MaxUrlFileBytes of filler after it take the file past
    // the limit, so its size alone must refuse it.
    const fs::path large =
        File("large.url", "URL=https://example.org/\n" + std::string(DataObject::MaxUrlFileBytes, 'x'));
    const fs::path fifo = folder / "pipe.url";
    // A named pipe cannot be read like a regular file, so ReadUrlFile must turn it down by its
    // kind rather than try to read it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path directory = folder / "folder.url";
    fs::create_directory(directory);
    for (const fs::path& path : {large, fifo, directory, folder / "missing.url"}) {
        EXPECT_EQ(DataObject::ReadUrlFile(path), std::nullopt) << path;
    }
    // Dropped, such a file still counts as a .url file without an address.
    QMimeData data;
    // The pipe is known as a .url file by its name alone, so the drop gives the empty link even
    // though no address could be read.
    data.setData(u"text/uri-list"_qs, UriList({fifo}).toUtf8());
    const auto dropped = DataObject::Read(data);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->Link, u""_qs);
}

TEST_F(DragDropTest, UrlFilesAreKnownByTheirExactDotAndThreeLettersInAnyCase) {
    // A bare ".url" counts, while "url" without its dot, a fourth letter after it or an underscore
    // in its place do not.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"/a/b.url", true},  {"/a/b.URL", true},   {"/a/b.uRl", true}, {".url", true},
        {"/a/b_url", false}, {"/a/b.urls", false}, {"url", false},     {"/a/b.ur", false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(DataObject::IsUrlFile(path), expected) << path;
    }
}

} // namespace
} // namespace Tessarine::Win::Native
