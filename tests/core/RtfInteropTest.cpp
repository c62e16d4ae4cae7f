// RTF from other programs: produced by pandoc at test time where it is installed, a file AbiWord
// wrote, and small files hand-written in the forms WordPad, LibreOffice Writer and TextEdit emit.

#include "core/Rtf.h"
#include "tests/core/RtfBuilders.h"
#include "tests/core/RtfPrint.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace Tessarine {
namespace {

using Testing::Centre;
using Testing::Left;
using Testing::Right;
using Testing::Text;

RtfDocument Parse(std::string_view rtf) {
    return Rtf::Parse(std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()));
}

bool HavePandoc() {
    return std::system("pandoc --version >/dev/null 2>&1") == 0;
}

// Runs pandoc on `input` and returns what it wrote to standard output.
std::string Pandoc(const std::string& arguments, const std::string& input) {
    // ctest runs tests in parallel, so each call has its own input file.
    std::string inputPath = testing::TempDir() + "rtf-interop-XXXXXX";
    const int descriptor = mkstemp(inputPath.data());
    if (descriptor < 0) {
        ADD_FAILURE() << "cannot create " << inputPath;
        return {};
    }
    close(descriptor);
    std::ofstream(inputPath, std::ios::binary) << input;
    const std::string command = "pandoc " + arguments + " '" + inputPath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    char buffer[4096];
    for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, read);
    }
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::remove(inputPath.c_str());
    return output;
}

TEST(RtfInterop, ReadsWhatPandocWrites) {
    if (!HavePandoc()) {
        GTEST_SKIP() << "pandoc is not installed (scripts/deps.sh installs it)";
    }
    const std::string markdown =
        R"(Plain **bold** *italic* [under]{.underline} ~~struck~~ [a link](https://example.org/a?b=1) and <mailto:me@example.org>.

# Heading

Café — “quoted” € 😀 \{braces\} \\ back\
slash

| Left | Centre | Right |
|:-----|:------:|------:|
| a    | b      | c     |

[unsafe](javascript:alert(1))
)";
    const RtfRun underlined = Text(u"").WithUnderline(true);
    const RtfDocument expected({
        Left({Text(u"Plain "), Text(u"bold").WithBold(true), Text(u" "), Text(u"italic").WithItalic(true),
              Text(u" "), Text(u"under").WithUnderline(true), Text(u" "), Text(u"struck").WithStrike(true),
              Text(u" "), underlined.WithText(u"a link").WithLink(u"https://example.org/a?b=1"),
              Text(u" and "),
              underlined.WithText(u"mailto:me@example.org").WithLink(u"mailto:me@example.org"), Text(u".")}),
        Left({Text(u"Heading").WithBold(true).WithSize(36)}),
        Left({Text(u"Caf\u00e9 \u2014 \u201cquoted\u201d \u20ac \U0001F600 {braces} \\ back\nslash")}),
        Left({Text(u"Left")}),
        Centre({Text(u"Centre")}),
        Right({Text(u"Right")}),
        Left({Text(u"a")}),
        Centre({Text(u"b")}),
        Right({Text(u"c")}),
        Left({}),
        Left({underlined.WithText(u"unsafe")}),
    });
    EXPECT_EQ(Parse(Pandoc("-f markdown -t rtf -s", markdown)), expected);
}

// A file exactly as AbiWord 3.0.5 wrote it (see core/data/rtf/README.md): it marks each link's result
// with \*, which a reader that knows the destination still reads.
TEST(RtfInterop, ReadsTheLinksAbiWordWrites) {
    std::ifstream in("core/data/rtf/abiword-3.0.5-links.rtf", std::ios::binary);
    ASSERT_TRUE(in) << "missing fixture";
    const std::string rtf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_NE(rtf.find("{\\*\\fldrslt"), std::string::npos) << "the fixture no longer shows the marked form";
    const std::u16string guide = u"https://example.org/guide";
    // Its colour table starts with an explicit black, which \cf0 then names.
    const RtfRun black = Text(u"").WithColor(RtfColor{0, 0, 0});
    const RtfDocument expected({
        Left({black.WithText(u"Read "), black.WithText(u"the").WithBold(true).WithLink(guide),
              black.WithText(u" ").WithLink(guide), black.WithText(u"guide").WithItalic(true).WithLink(guide),
              black.WithText(u" first.")}),
        Left({black.WithText(u"Then this one stays text.")}),
        Left({}),
        Left({}),
    });
    EXPECT_EQ(Parse(rtf), expected);
}

// pandoc 2.17 (Debian 12) drops a paragraph whose field instruction is not itself a nested group, and
// after a \u escape it skips one character beyond the "?" fallback. Both are faults of its reader (the
// first is fixed in later releases), so this document keeps to ASCII text without links.
TEST(RtfInterop, PandocReadsWhatWeWrite) {
    if (!HavePandoc()) {
        GTEST_SKIP() << "pandoc is not installed (scripts/deps.sh installs it)";
    }
    const RtfDocument document({
        Centre({Text(u"Plain "), Text(u"bold").WithBold(true), Text(u" "), Text(u"italic").WithItalic(true),
                Text(u" "), Text(u"under").WithUnderline(true), Text(u" "), Text(u"struck").WithStrike(true),
                Text(u" "), Text(u"big red").WithSize(36).WithColor(RtfColor{192, 57, 43})}),
        Left({Text(u"Specials {braces} \\ back\ttab\nnext")}),
        Right({}),
        Left({Text(u"end")}),
    });
    const std::vector<uint8_t> rtf = Rtf::Write(document);
    EXPECT_EQ(Pandoc("-f rtf -t html --wrap=none", std::string(rtf.begin(), rtf.end())),
              "<p>Plain <strong>bold</strong> <em>italic</em> <u>under</u> <del>struck</del> big red</p>\n"
              "<p>Specials {braces} \\ back tab<br />\nnext</p>\n"
              "<p>end</p>\n");
}

TEST(RtfInterop, ReadsHandWrittenFilesInOtherProgramsForms) {
    const RtfColor wordPadRed{255, 0, 0};
    const RtfColor wordPadBlue{0, 77, 187};
    const RtfColor writerRed{201, 33, 30};
    const RtfColor writerBlue{0, 0, 255};
    const RtfColor textEditRed{251, 0, 7};
    const RtfColor textEditBlue{0, 0, 233};
    struct Case {
        const char* form;
        std::string rtf;
        RtfDocument expected;
    };
    const Case cases[] = {
        {"WordPad (rich edit): toggles ended by a zero parameter, an unquoted link, \\' escapes",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 "
         "Calibri;}}\r\n"
         "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green77\\blue187;}\r\n"
         "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
         "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 Plain \\b bold\\b0  \\i italic\\i0  \\ul "
         "underline\\ulnone  "
         "\\strike struck\\strike0\\par\r\n"
         "\\pard\\sa200\\sl276\\slmult1\\qc\\cf1\\fs32 Centred red\\cf0\\fs22\\par\r\n"
         "\\pard\\sa200\\sl276\\slmult1\\qr\\cf2 Right blue\\cf0\\par\r\n"
         "\\pard\\sa200\\sl276\\slmult1 Caf\\'e9 \\endash  \\'93q\\'94 \\'80 \\u26085?\\u26412?\\par\r\n"
         "{\\field{\\*\\fldinst{HYPERLINK https://example.org/ }}{\\fldrslt{https://example.org/\\ul0\\cf0}}}"
         "\\f0\\fs22\\par\r\n}\r\n",
         RtfDocument({
             Left({Text(u"Plain ").WithSize(22), Text(u"bold").WithBold(true).WithSize(22),
                   Text(u" ").WithSize(22), Text(u"italic").WithItalic(true).WithSize(22),
                   Text(u" ").WithSize(22), Text(u"underline").WithUnderline(true).WithSize(22),
                   Text(u" ").WithSize(22), Text(u"struck").WithStrike(true).WithSize(22)}),
             Centre({Text(u"Centred red").WithSize(32).WithColor(wordPadRed)}),
             Right({Text(u"Right blue").WithSize(22).WithColor(wordPadBlue)}),
             Left({Text(u"Caf\u00e9 \u2013 \u201cq\u201d \u20ac \u65e5\u672c").WithSize(22)}),
             Left({Text(u"https://example.org/").WithSize(22).WithLink(u"https://example.org/")}),
         })},
        {"LibreOffice Writer: style sheet and page tables, \\plain, \\u with a \\' fallback, a quoted link",
         "{\\rtf1\\ansi\\deff3\\adeflang1025\n"
         "{\\fonttbl{\\f0\\froman\\fprq2\\fcharset0 Times New Roman;}{\\f3\\froman\\fprq2\\fcharset0 "
         "Liberation "
         "Serif{\\*\\falt Times New Roman};}}\n"
         "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red201\\green33\\blue30;}\n"
         "{\\stylesheet{\\s0\\snext0\\loch\\f3\\fs24\\lang2057 Normal;}\n"
         "{\\*\\cs15\\snext15\\cf2\\ul\\ulc0 Hyperlink;}\n"
         "}{\\*\\generator LibreOffice/7.4.7.2$Linux_X86_64}{\\info{\\creatim\\yr2024\\mo1\\dy1\\hr10\\min0}}"
         "{\\*\\userprops}\\deftab709\n"
         "{\\*\\pgdsctbl\n{\\pgdsc0\\pgdscuse451\\pgwsxn11906\\pghsxn16838\\pgdscnxt0 Default Page Style;}}\n"
         "\\formshade\\paperh16838\\paperw11906\\sectd\\sbknone\\pgndec\\ftnbj\\ftnstart1\n"
         "{\\*\\ftnsep\\chftnsep}\\pgndec\\pard\\plain "
         "\\s0\\hich\\af6\\dbch\\af8\\afs24\\loch\\f3\\fs24\\lang2057"
         "{\\rtlch \\ltrch\\loch\nPlain }{\\b\\rtlch \\ltrch\\loch\nbold}{\\rtlch \\ltrch\\loch\n }"
         "{\\i\\rtlch \\ltrch\\loch\nitalic}{\\rtlch \\ltrch\\loch\n and }{\\strike\\rtlch "
         "\\ltrch\\loch\nstruck}\n"
         "\\par \\pard\\plain \\s0\\loch\\f3\\fs24\\lang2057\\qc{\\cf3\\rtlch "
         "\\ltrch\\loch\\fs32\\loch\nCentred red}\n"
         "\\par \\pard\\plain \\s0\\loch\\f3\\fs24\\lang2057{\\rtlch \\ltrch\\loch\n"
         "Caf\\u233\\'e9 \\u8364\\'80 \\u8212\\'97}\n"
         "\\par \\pard\\plain \\s0\\loch\\f3\\fs24\\lang2057{\\field{\\*\\fldinst HYPERLINK "
         "\"https://example.org/\" }"
         "{\\fldrslt {\\cf2\\ul\\ulc0\\rtlch \\ltrch\\loch\nexample}{}}}{\\rtlch \\ltrch\\loch\n after}\n"
         "\\par }",
         RtfDocument({
             Left({Text(u"Plain "), Text(u"bold").WithBold(true), Text(u" "),
                   Text(u"italic").WithItalic(true), Text(u" and "), Text(u"struck").WithStrike(true)}),
             Centre({Text(u"Centred red").WithSize(32).WithColor(writerRed)}),
             Left({Text(u"Caf\u00e9 \u20ac \u2014")}),
             Left({Text(u"example")
                       .WithUnderline(true)
                       .WithColor(writerBlue)
                       .WithLink(u"https://example.org/"),
                   Text(u" after")}),
         })},
        {"TextEdit (Cocoa): a bare font table, an ignorable colour table, backslash-newline paragraphs, "
         "\\uc0",
         "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2709\n"
         "\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\fswiss\\fcharset0 "
         "Helvetica;\\f1\\fswiss\\fcharset0 "
         "Helvetica-Bold;\\f2\\fswiss\\fcharset0 Helvetica-Oblique;\n}\n"
         "{\\colortbl;\\red255\\green255\\blue255;\\red251\\green0\\blue7;\\red0\\green0\\blue233;}\n"
         "{\\*\\expandedcolortbl;;\\cssrgb\\c100000\\c0\\c0;\\cssrgb\\c0\\c0\\c93333;}\n"
         "\\paperw11900\\paperh16840\\margl1440\\margr1440\\vieww11520\\viewh8400\\viewkind0\n"
         "\\pard\\tx566\\tx1133\\tx1700\\tx2267\\pardirnatural\\partightenfactor0\n\n"
         "\\f0\\fs24 \\cf0 Plain \n\\f1\\b bold\n\\f0\\b0  \n\\f2\\i italic\n"
         "\\f0\\i0  \\ul underline\\ulnone  \\strike \\strikec0 struck\\strike0\\striked0 \\\n"
         "\\pard\\tx566\\tx1133\\pardirnatural\\qc\\partightenfactor0\n\\cf2 Centred red\\\n"
         "\\pard\\tx566\\pardirnatural\\partightenfactor0\n\\cf0 Caf\\'e9 \\'80 \\'97 \\uc0\\u26085 \\u26412 "
         "\\\n"
         "{\\field{\\*\\fldinst{HYPERLINK \"https://example.org/\"}}{\\fldrslt \\cf3 \\ul \\ulc3 link}}\\cf0 "
         "\\ulnone  "
         "after}",
         RtfDocument({
             Left({Text(u"Plain "), Text(u"bold").WithBold(true), Text(u" "),
                   Text(u"italic").WithItalic(true), Text(u" "), Text(u"underline").WithUnderline(true),
                   Text(u" "), Text(u"struck").WithStrike(true)}),
             Centre({Text(u"Centred red").WithColor(textEditRed)}),
             Left({Text(u"Caf\u00e9 \u20ac \u2014 \u65e5\u672c")}),
             Left(
                 {Text(u"link").WithUnderline(true).WithColor(textEditBlue).WithLink(u"https://example.org/"),
                  Text(u" after")}),
         })},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.rtf), c.expected) << c.form;
    }
}

} // namespace
} // namespace Tessarine
