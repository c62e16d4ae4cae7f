/*
 * Checks that TextLines splits text at any CR LF, LF or lone CR, and that it joins lines back by
 * ending each one with CR LF.
 */
#include "app/library/TextLines.h"

#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

TEST(TextLinesTest, SplitAcceptsEveryLineEnd) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string text;
        Lines lines;
    };
    // A line end at the very end adds no empty last line, while LF followed by CR counts as two
    // ends; a leading UTF-8 byte-order mark is dropped.
    const Case cases[] = {
        {"empty text", "", {}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR", "a\rb\r", {"a", "b"}},
        {"mixed, last line unended", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
        {"empty lines kept", "\r\n\r\nx\r\n", {"", "", "x"}},
        {"byte-order mark skipped", "\xEF\xBB\xBF" "a\r\n", {"a"}},
        {"spaces are part of a line", " a \r\n", {" a "}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextLines::Split(c.text), c.lines) << c.name;
}

TEST(TextLinesTest, JoinEndsEveryLineWithCrLfAndSplitsBack) {
    const std::vector<std::string> lines{"first", "", "third"};
    // Every line gets its own CR LF, the empty and the last ones included, so splitting the result
    // gives back exactly the three lines.
    const std::string text = TextLines::Join(lines);
    EXPECT_EQ(text, "first\r\n\r\nthird\r\n");
    EXPECT_EQ(TextLines::Split(text), lines);
    EXPECT_EQ(TextLines::Join({}), "");
}

} // namespace
} // namespace Tessarine::Win::App
