/*
 * Tests the native clipboard code against other processes that hold the X selection. A fixture
 * shows a small window, clears the clipboard before and after each test, and writes sample files
 * into a temporary folder for the owners to serve. Most tests build a table of cases and start one
 * OtherOwner per case, offering targets mapped to files or to the owner's special sources. Each
 * case then checks what ReadImage, ReadText, ReadFiles, ReadBytes or a TextTransfer gives. The
 * writing test goes the other way: it copies here after handing Qt the server's time, then reads
 * the text back through xclip. Every test skips itself unless Qt runs on the xcb platform.
 */
#include "win/native/Clipboard.h"
#include "win/native/ClipboardSupport.h"
#include "win/scene/Texture.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace Tessarine::Win::Native {
namespace {

namespace fs = std::filesystem;

// Qt calls its X11 platform xcb; any other platform name means there is no X server for the owners
// and xclip to use.
bool OnX11() {
    return QGuiApplication::platformName() == u"xcb"_qs;
}

// The clipboard tests need another process owning the selection on a real X server.
#define SKIP_WITHOUT_X11()                                                                                             \
    if (!OnX11()) {                                                                                                    \
        GTEST_SKIP() << "needs an X server";                                                                           \
    }

using Testing::OtherOwner;
using Testing::NeverSendsText;
using Testing::ReadWithXclip;

// Each test gets a fresh fixture, so the folder, the shared owner and the window last exactly one
// test.
class ClipboardTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        if (OnX11()) {
            shown.resize(50, 50);
            shown.show();
            // The window must be mapped before GiveQtTheServerTime can change a property on its X
            // window, which Copy relies on.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
            // No owner left over from an earlier test.
            QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
            // Waiting until no target is offered at all keeps one test's owner from leaking into
            // the next test's reads.
            QTRY_VERIFY_WITH_TIMEOUT(Clipboard::Formats().isEmpty(), 5000);
        }
    }

    void TearDown() override {
        // Owners made inside a test are stopped by their own destructors; only the fixture's owner
        // needs stopping here.
        owner.Stop();
        if (OnX11()) {
            QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        }
    }

    // A failed open is only an expectation, so the path is still returned and the case that uses
    // it fails on its own check.
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Encodes a 5 by 3 image of one colour in the given format; those sizes are what the picture
    // cases check as width and height.
    QString Picture(const QString& name, const char* format, QColor colour) {
        QImage image(5, 3, QImage::Format_ARGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        EXPECT_TRUE(writer.write(image)) << format;
        return Write(name, bytes);
    }

    // Copy as a user would, after an X event: see GiveQtTheServerTime.
    void Copy(const QString& text) {
        Testing::GiveQtTheServerTime(shown);
        Clipboard::WriteText(text);
    }

    QTemporaryDir folder;
    OtherOwner owner;
    QWidget shown;
};

// B, G, R, A of the first pixel.
std::vector<int> FirstPixel(const Scene::Texture& texture) {
    const auto& pixels = texture.Pixels();
    return {pixels[0], pixels[1], pixels[2], pixels[3]};
}

TEST_F(ClipboardTest, PictureComesFromTheBestOfferThatDecodes) {
    SKIP_WITHOUT_X11();
    // Premultiplied, QColor(200, 100, 50, 128) gives 200·128/255 ≈ 100, 100·128/255 ≈ 50 and
    // 50·128/255 ≈ 25, the orange below.
    const QString png = Picture(u"p.png"_qs, "png", QColor(200, 100, 50, 128));
    const QString bmp = Picture(u"b.bmp"_qs, "bmp", QColor(10, 20, 30));
    const QString ppm = Picture(u"p.ppm"_qs, "ppm", QColor(0, 0, 255));
    // The damaged copy keeps 40 bytes: the 8-byte signature and the 25-byte IHDR chunk fit, but no
    // image data follows.
    QFile pngFile(png);
    ASSERT_TRUE(pngFile.open(QIODevice::ReadOnly));
    // The signature and header, then nothing: a PNG that does not decode.
    const QString damaged = Write(u"d.png"_qs, pngFile.readAll().left(40));
    const QString text = Write(u"t.txt"_qs, "just words");

    // Premultiplied B, G, R, A: half-transparent orange is 25, 50, 100, 128.
    const std::vector<int> orange{25, 50, 100, 128};
    // Opaque colours need no premultiplying, so only the channel order turns: QColor(10, 20, 30)
    // reads back as 30, 20, 10, 255.
    const std::vector<int> navy{30, 20, 10, 255};
    const std::vector<int> blue{255, 0, 0, 255};
    struct Case {
        const char* rule;
        QStringList offers;
        std::vector<int> pixel; // empty: no picture
    };
    // The third case lists the bitmap first, so the PNG wins by preference, not by its place among
    // the offers.
    const Case cases[] = {
        {"a PNG alone, its transparency kept", {u"image/png="_qs + png}, orange},
        {"a bitmap alone, as a screenshot tool offers it", {u"image/bmp="_qs + bmp}, navy},
        {"the PNG wins over the bitmap", {u"image/bmp="_qs + bmp, u"image/png="_qs + png}, orange},
        {"a PNG that does not decode gives way to the bitmap", {u"image/png="_qs + damaged, u"image/bmp="_qs + bmp},
         navy},
        {"another picture type Qt reads", {u"image/png="_qs + damaged, u"image/x-portable-pixmap="_qs + ppm}, blue},
        {"text is no picture", {u"UTF8_STRING="_qs + text, u"text/plain="_qs + text}, {}},
        {"nothing decodes", {u"image/png="_qs + damaged, u"image/bmp="_qs + text}, {}},
    };
    // Each owner is destroyed at the end of its iteration, and the next case's owner takes the
    // selection over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        OtherOwner other;
        ASSERT_TRUE(other.Offer(c.offers));
        const auto texture = Clipboard::ReadImage();
        // An empty pixel means the case expects no picture at all, not a blank one.
        if (c.pixel.empty()) {
            EXPECT_EQ(texture, nullptr);
            continue;
        }
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->Width(), 5);
        EXPECT_EQ(texture->Height(), 3);
        EXPECT_EQ(FirstPixel(*texture), c.pixel);
    }
}

TEST_F(ClipboardTest, AReadGivesUpOnAnOwnerThatNeverAnswersWithinOneBound) {
    SKIP_WITHOUT_X11();
    const QString text = Write(u"t.txt"_qs, "just words");
    struct Case {
        const char* rule;
        QStringList offers;
        std::function<bool()> read; // whether the read gave something
        bool gives;
    };
    // Every source stalls in the first two cases, so they pass only if all offers together fit in
    // one bound rather than each getting its own wait.
    const Case cases[] = {
        {"a picture paste that tries every picture offered",
         {u"image/png=stall"_qs, u"image/bmp=stall"_qs, u"image/jpeg=stall"_qs, u"image/gif=stall"_qs},
         [] { return Clipboard::ReadImage() != nullptr; }, false},
        {"a text paste that tries every text target",
         {u"UTF8_STRING=stall"_qs, u"text/plain;charset=utf-8=stall"_qs, u"text/plain=stall"_qs,
          u"STRING=stall"_qs},
         [] { return Clipboard::ReadText().has_value(); }, false},
        {"an offer that answers still counts after one that stalls",
         {u"UTF8_STRING=stall"_qs, u"text/plain="_qs + text},
         [] { return Clipboard::ReadText() == u"just words"_qs; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        OtherOwner other;
        ASSERT_TRUE(other.Offer(c.offers));
        QElapsedTimer clock;
        clock.start();
        // The time is checked in every case, including the one that succeeds, so a read that
        // answers only after a long stall still fails.
        EXPECT_EQ(c.read(), c.gives);
        // Three seconds for the whole read, with room to spare on a busy machine.
        EXPECT_LT(clock.elapsed(), 5000);
    }
}

TEST_F(ClipboardTest, PictureFromXclip) {
    SKIP_WITHOUT_X11();
    const QString png = Picture(u"p.png"_qs, "png", QColor(200, 100, 50, 128));
    // The same orange as in the table above, now served by xclip, so the read is checked against a
    // second owner program.
    ASSERT_TRUE(owner.OfferWithXclip(u"image/png"_qs, png));
    const auto texture = Clipboard::ReadImage();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(FirstPixel(*texture), (std::vector<int>{25, 50, 100, 128}));
}

TEST_F(ClipboardTest, FilesAsFileManagersCopyThem) {
    SKIP_WITHOUT_X11();
    // A file manager escapes spaces and non-ASCII bytes and ends lines with CR LF.
    const QString uriList = Write(u"uris"_qs,
                                  "file:///home/ann/My%20Disk.vimble\r\n"
                                  "# a comment line\r\n"
                                  "https://example.com/remote.vimble\r\n"
                                  "file://elsewhere.example/share/x.vimble\r\n"
                                  "file://localhost/tmp/caf%C3%A9.zip\r\n"
                                  "file:///tmp/a.txt\r\n");
    const QString gnome = Write(u"gnome"_qs, "copy\nfile:///tmp/b%20b.vimble\nfile:///tmp/a.vimble");
    const QString text = Write(u"text"_qs, "/tmp/not-a-list.vimble");
    // Of six lines, the comment, the https address and the file on another host are dropped.
    // localhost counts as local, and %20 and %C3%A9 decode to a space and the two UTF-8 bytes of
    // é, leaving three paths in their order.
    const std::vector<fs::path> listed{"/home/ann/My Disk.vimble", "/tmp/caf\xC3\xA9.zip", "/tmp/a.txt"};
    // That list's first line names the operation, and the rest are addresses split by bare LF,
    // giving these two paths.
    const std::vector<fs::path> copied{"/tmp/b b.vimble", "/tmp/a.vimble"};
    struct Case {
        const char* rule;
        QStringList offers;
        std::vector<fs::path> paths;
    };
    // The third case offers the file manager's own list first yet expects the address list's
    // paths, so the choice between the two does not follow offer order.
    const Case cases[] = {
        {"an address list, local files only, in order", {u"text/uri-list="_qs + uriList}, listed},
        {"a GNOME file manager's own list", {u"x-special/gnome-copied-files="_qs + gnome}, copied},
        {"both, as a file manager offers them",
         {u"x-special/gnome-copied-files="_qs + gnome, u"text/uri-list="_qs + uriList}, listed},
        {"a path as text is no file list", {u"UTF8_STRING="_qs + text}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        OtherOwner other;
        ASSERT_TRUE(other.Offer(c.offers));
        EXPECT_EQ(Clipboard::ReadFiles(), c.paths);
    }
}

TEST_F(ClipboardTest, TextFromAnotherProgram) {
    SKIP_WITHOUT_X11();
    struct Case {
        const char* rule;
        QByteArray utf8;
    };
    // Four-byte UTF-8 sequences become surrogate pairs in QString, so comparing toUtf8 with the
    // input checks that they are joined back correctly.
    const Case cases[] = {
        {"characters outside the Basic Multilingual Plane", "clef \xF0\x9D\x84\x9E and \xF0\x9F\x92\xBE, caf\xC3\xA9"},
        {"the empty text is a text", ""},
        {"line ends stay as they are", "one\r\ntwo\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        OtherOwner other;
        ASSERT_TRUE(other.OfferWithXclip(u"UTF8_STRING"_qs, Write(u"text"_qs, c.utf8)));
        const auto text = Clipboard::ReadText();
        // The empty case must still give a value: an empty text is not the same as no text.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->toUtf8(), c.utf8);
        // OfferWithXclip returns as soon as any format is offered, so the previous owner must be
        // gone first, or the next wait would end on its offers.
        other.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(Clipboard::Formats().isEmpty(), 5000);
    }
}

TEST_F(ClipboardTest, TextOnlyAsLatin1StringIsRead) {
    SKIP_WITHOUT_X11();
    // Only STRING is offered, holding the Latin-1 byte 0xE9, which must arrive as é and not as an
    // invalid UTF-8 byte.
    ASSERT_TRUE(owner.Offer({u"STRING="_qs + Write(u"latin"_qs, "caf\xE9")}));
    EXPECT_EQ(Clipboard::ReadText(), std::optional<QString>(u"café"_qs));
}

TEST_F(ClipboardTest, NoTextGivesNone) {
    SKIP_WITHOUT_X11();
    // This first read sees the clipboard that SetUp emptied.
    EXPECT_EQ(Clipboard::ReadText(), std::nullopt);
    ASSERT_TRUE(owner.Offer({u"image/png="_qs + Picture(u"p.png"_qs, "png", Qt::red)}));
    EXPECT_EQ(Clipboard::ReadText(), std::nullopt);
}

TEST_F(ClipboardTest, TextSetHereIsReadByAnotherProgram) {
    SKIP_WITHOUT_X11();
    const QString samples[] = {
        u"key: \U0001D11E \U0001F4BE caf\u00e9"_qs,
        QString(),
    };
    for (const QString& sample : samples) {
        SCOPED_TRACE(sample.toStdString());
        Copy(sample);
        EXPECT_EQ(Clipboard::ReadText(), std::optional<QString>(sample));
        // An empty QString gives empty bytes, so xclip must succeed and return nothing, which the
        // optional keeps apart from a failed read.
        EXPECT_EQ(ReadWithXclip(), std::optional<QByteArray>(sample.toUtf8()));
    }
}

TEST_F(ClipboardTest, LargeTextTravelsInIncrements) {
    SKIP_WITHOUT_X11();
    // 3 << 20 is 3,145,728 bytes, all x. Both length and count are checked, so neither a short nor
    // a corrupted transfer passes.
    const uint64_t size = 3 << 20;
    ASSERT_TRUE(owner.Offer({u"UTF8_STRING=stream:0:"_qs + QString::number(size)}));
    const auto text = Clipboard::ReadText();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(uint64_t(text->size()), size);
    EXPECT_EQ(text->count(u'x'), qsizetype(size));
}

TEST_F(ClipboardTest, OversizedOfferIsRefused) {
    SKIP_WITHOUT_X11();
    // One past TextLimit, the smallest size that must be refused.
    const QString over = QString::number(Clipboard::TextLimit + 1);
    struct Case {
        const char* rule;
        QString offer;
    };
    const Case cases[] = {
        {"a transfer in increments that states 2 GB up front", u"UTF8_STRING=stream:2147483648:2147483648"_qs},
        {"a transfer in increments that understates its size", u"UTF8_STRING=stream:0:"_qs + over},
        {"one property over the limit", u"UTF8_STRING=fill:"_qs + over},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        OtherOwner other;
        ASSERT_TRUE(other.Offer({c.offer}));
        EXPECT_EQ(Clipboard::ReadText(), std::nullopt);
    }
    // The same oversized stream, offered as a picture, must fail both through ReadImage and
    // through ReadBytes with the picture limit.
    OtherOwner pictures;
    ASSERT_TRUE(pictures.Offer({u"image/png=stream:2147483648:2147483648"_qs}));
    EXPECT_EQ(Clipboard::ReadImage(), nullptr);
    EXPECT_EQ(Clipboard::ReadBytes(u"image/png"_qs, Clipboard::PictureLimit), std::nullopt);
}

// What a text transfer gives, once it has ended.
Clipboard::TextTransfer::Result Transferred(size_t limit) {
    // Blocks on a future that the callback fulfils. The transfer lives until this function
    // returns, since destroying it stops it without a word (see the last test).
    std::promise<Clipboard::TextTransfer::Result> result;
    auto given = result.get_future();
    const Clipboard::TextTransfer transfer(limit, [&](Clipboard::TextTransfer::Result r) { result.set_value(r); });
    EXPECT_EQ(given.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    return given.get();
}

TEST_F(ClipboardTest, ATextTransferTakesTextOfAnySizeUpToItsLimitAndSaysWhyItTookNone) {
    SKIP_WITHOUT_X11();
    using Outcome = Clipboard::TextTransfer::Outcome;
    // One MiB above TextLimit: TextLimit + 1 fits under this limit though plain pastes refuse it,
    // while over is one byte past it.
    constexpr size_t limit = Clipboard::TextLimit + (size_t(1) << 20);
    const QString over = QString::number(limit + 1);
    const QString larger = QString::number(Clipboard::TextLimit + 1);
    struct Case {
        const char* rule;
        QStringList offers;
        Outcome outcome;
        QByteArray text = {}; // with Outcome::Text; "x…" of the length below when empty
        size_t xs = 0;
    };
    // The Latin-1 case builds its bytes with an explicit length of 10, which keeps the zero and
    // what follows. 0xE9 becomes C3 A9 and the text stops at the zero. The paced case is 12 << 20
    // = 12,582,912 bytes.
    const Case cases[] = {
        {"more than other pastes take, in increments", {u"UTF8_STRING=stream:0:"_qs + larger}, Outcome::Text, {},
         Clipboard::TextLimit + 1},
        {"the same in one property", {u"UTF8_STRING=fill:"_qs + larger}, Outcome::Text, {}, Clipboard::TextLimit + 1},
        {"a transfer longer than one paste's wait, while its owner keeps sending",
         {u"UTF8_STRING=paced:"_qs + QString::number(12 << 20) + u":20"_qs}, Outcome::Text, {}, 12 << 20},
        {"Latin-1 text as UTF-8, up to its first zero character",
         {u"STRING="_qs + Write(u"latin"_qs, QByteArray("caf\xE9\0after", 10))}, Outcome::Text, "caf\xC3\xA9"},
        {"over the limit, stated up front", {u"UTF8_STRING=stream:"_qs + over + u":"_qs + over}, Outcome::TooLarge},
        {"over the limit, understated", {u"UTF8_STRING=stream:0:"_qs + over}, Outcome::TooLarge},
        {"over the limit in one property", {u"UTF8_STRING=fill:"_qs + over}, Outcome::TooLarge},
        {"an owner that never sends", NeverSendsText(), Outcome::Unanswered},
        {"an owner that trickles", {u"UTF8_STRING=trickle:1000000:20"_qs}, Outcome::Unanswered},
        {"a picture only", {u"image/png="_qs + Picture(u"p.png"_qs, "png", Qt::red)}, Outcome::NoText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        OtherOwner other;
        ASSERT_TRUE(other.Offer(c.offers));
        const Clipboard::TextTransfer::Result result = Transferred(limit);
        EXPECT_EQ(result.What, c.outcome);
        // Every outcome other than Text must leave Utf8 null, so a caller can tell a refused
        // transfer from an empty text.
        if (c.outcome != Outcome::Text) {
            EXPECT_EQ(result.Utf8, nullptr);
            continue;
        }
        ASSERT_NE(result.Utf8, nullptr);
        // xs is zero only for the literal case, whose bytes are compared whole; the sized cases
        // count x bytes, so a wrong length or corrupted bytes fail.
        if (c.xs == 0) {
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(result.Utf8->data()), qsizetype(result.Utf8->size())),
                      c.text);
        } else {
            EXPECT_EQ(result.Utf8->size(), c.xs);
            EXPECT_EQ(size_t(std::count(result.Utf8->begin(), result.Utf8->end(), uint8_t('x'))), c.xs);
        }
    }
}

// Stopped while its owner takes its time, a transfer ends without a word.
TEST_F(ClipboardTest, ATextTransferStoppedEndsAtOnceAndTellsNothing) {
    SKIP_WITHOUT_X11();
    ASSERT_TRUE(owner.Offer(NeverSendsText()));
    std::atomic<bool> told = false;
    QElapsedTimer clock;
    {
        // The callback only sets a flag; the transfer is destroyed at the closing brace while the
        // owner still holds back its text.
        const Clipboard::TextTransfer transfer(Clipboard::TextLimit, [&](Clipboard::TextTransfer::Result) { told = true; });
        // The clock starts after construction, so the elapsed time covers only destruction, which
        // must stop the transfer without waiting for the owner.
        clock.start();
    }
    EXPECT_FALSE(told);
    // Well inside the wait an owner is given for one step.
    EXPECT_LT(clock.elapsed(), 1000);
}

} // namespace
} // namespace Tessarine::Win::Native
