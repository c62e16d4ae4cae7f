#pragma once
// READMEs of a whole disk built to make a reader's work per character grow with what came before,
// beside plain text of the same size, for the benchmarks and the tests that compare the reader's
// results on them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tessarine::Testing {

// The most README bytes a disk holds.
inline constexpr size_t ReadmeBytes = 1'474'560;

// head, then as many whole pieces as fit, then letters, then tail: exactly `size` bytes.
inline std::string Filled(std::string_view head, std::string_view piece, std::string_view tail, size_t size) {
    std::string rtf(head);
    rtf.reserve(size);
    while (rtf.size() + piece.size() + tail.size() <= size) {
        rtf += piece;
    }
    rtf.append(size - rtf.size() - tail.size(), 'x');
    rtf += tail;
    return rtf;
}

// "https://" and letters, `length` characters in all.
inline std::string LongLink(size_t length) { return "https://" + std::string(length - 8, 'a'); }

// Fields that open with an instruction group holding `opening` and then hold `step` as often as
// the longest instruction allows, repeated to `size` bytes.
inline std::string GrowingFields(std::string_view opening, std::string_view step, size_t size) {
    std::string field = "{\\field{\\*\\fldinst " + std::string(opening);
    for (size_t i = 0; i < 4096 && field.size() < size / 2; ++i) {
        field += step;
    }
    field += "}";
    return Filled("{\\rtf1 ", field, "}", size);
}

struct HostileRtf {
    const char* name;
    std::string (*make)(size_t size);
};

// Each case at any size from 10 kB up; the first is plain text.
inline const std::vector<HostileRtf>& HostileReadmes() {
    static const std::vector<HostileRtf> cases = {
        {"plain",
         [](size_t size) { return Filled("{\\rtf1 ", "The quick brown fox jumps over the lazy dog. ", "}", size); }},
        // A second field with the same long address: every character of its result asks whether
        // it continues the first field's run.
        {"equal_links",
         [](size_t size) {
             const std::string field = "{\\field{\\*\\fldinst HYPERLINK \"" + LongLink(4008) + "\"}{\\fldrslt ";
             return Filled("{\\rtf1" + field + "a}}" + field, "a", "}}}", size);
         }},
        // The same two fields, the result read alternately under each of them.
        {"alternating_equal_links",
         [](size_t size) {
             const std::string instruction = "{\\*\\fldinst HYPERLINK \"" + LongLink(4008) + "\"}";
             return Filled("{\\rtf1{\\field" + instruction + "{\\fldrslt{\\field" + instruction, "{\\fldrslt a}b",
                           "}}}}", size);
         }},
        // Fields whose instruction grows by one letter per closing instruction group, each close
        // giving a longer address.
        {"growing_instruction",
         [](size_t size) { return GrowingFields("HYPERLINK https://}", "{\\fldinst a}", size); }},
        // The same with a letter of result text under each longer address.
        {"growing_link",
         [](size_t size) {
             return GrowingFields("HYPERLINK https://}{\\fldrslt b}", "{\\fldinst a}{\\fldrslt b}", size);
         }},
        // An instruction whose word is followed by ever more white space, with no address yet.
        {"growing_space", [](size_t size) { return GrowingFields("HYPERLINK}", "{\\fldinst  }", size); }},
        // One long link over runs of one letter each, bold and plain in turn.
        {"linked_runs",
         [](size_t size) {
             return Filled("{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"" + LongLink(4008) + "\"}{\\fldrslt ",
                           "\\b a\\b0 a", "}}}", size);
         }},
        {"small_runs", [](size_t size) { return Filled("{\\rtf1 ", "\\b a\\b0 a", "}", size); }},
        {"many_fields",
         [](size_t size) {
             return Filled("{\\rtf1 ", "{\\field{\\*\\fldinst HYPERLINK \"https://example.org/\"}{\\fldrslt a}}",
                           "}", size);
         }},
        {"deep_groups",
         [](size_t size) {
             std::string rtf = "{\\rtf1";
             rtf.append((size - rtf.size()) / 4, '{');
             rtf += "a";
             rtf.append(size - rtf.size(), '}');
             return rtf;
         }},
        {"deep_changing_groups",
         [](size_t size) { return Filled("{\\rtf1 ", "{\\b{\\b0 ", "a", size); }},
        {"groups", [](size_t size) { return Filled("{\\rtf1 ", "{a}", "}", size); }},
        {"long_words",
         [](size_t size) { return Filled("{\\rtf1 ", "\\abcdefghijklmnopqrstuvwxyzabcdefgh9999999999 ", "}", size); }},
        {"unicode", [](size_t size) { return Filled("{\\rtf1 ", "\\u8364?", "}", size); }},
        {"surrogates", [](size_t size) { return Filled("{\\rtf1 ", "\\u-10179?{\\b\\u-8704?}", "}", size); }},
        {"hex_escapes", [](size_t size) { return Filled("{\\rtf1 ", "\\'e9", "}", size); }},
        {"paragraphs", [](size_t size) { return Filled("{\\rtf1 ", "\\par ", "}", size); }},
        // Paragraphs ended by a backslash and a line feed, empty or of one centred letter each.
        {"empty_lines", [](size_t size) { return Filled("{\\rtf1 ", "\\\n", "}", size); }},
        {"centred_letters", [](size_t size) { return Filled("{\\rtf1\\qc ", "x\\\n", "}", size); }},
        // Bold and plain in turn, each letter in a group nested in the one before it.
        {"nested_bold_runs", [](size_t size) { return Filled("{\\rtf1 ", "{\\b a{\\b0 a}}", "}", size); }},
        // High surrogates without their low halves, one paragraph without a space.
        {"lone_surrogates", [](size_t size) { return Filled("{\\rtf1 ", "\\u-10179?", "}", size); }},
        // One paragraph of one letter with no space anywhere: a single word as long as the disk.
        {"unbroken_word", [](size_t size) { return Filled("{\\rtf1 ", "y", "}", size); }},
        {"centred_paragraphs", [](size_t size) { return Filled("{\\rtf1\\qc ", "a\\par ", "}", size); }},
        {"colour_table",
         [](size_t size) {
             return Filled("{\\rtf1{\\colortbl;", "\\red1\\green2\\blue3;", "}\\cf9 a}", size);
         }},
        {"coloured_runs",
         [](size_t size) {
             return Filled("{\\rtf1{\\colortbl;\\red1\\green2\\blue3;\\red4\\green5\\blue6;}", "\\cf1 a\\cf2 a", "}",
                           size);
         }},
        // Text that is short to write and costly to shape. One letter carrying every combining
        // acute accent the disk holds: a single grapheme cluster as long as the disk.
        {"marks_on_one_letter", [](size_t size) { return Filled("{\\rtf1 a", "\\u769?", "}", size); }},
        // Clusters of a letter and 2,000 combining marks each.
        {"mark_clusters",
         [](size_t size) {
             std::string cluster = "a";
             for (int i = 0; i < 2000; ++i) {
                 cluster += "\\u769?";
             }
             return Filled("{\\rtf1 ", cluster, "}", size);
         }},
        // A letter and eight marks, over and over: every cluster within reason, the whole a run of them.
        {"repeated_cluster",
         [](size_t size) {
             return Filled("{\\rtf1 ", "e\\u769?\\u770?\\u771?\\u772?\\u774?\\u775?\\u776?\\u778?", "}", size);
         }},
        // Ideographs without a space: a break opportunity at every character, and no glyph for them
        // in the box's own font.
        {"ideographs", [](size_t size) { return Filled("{\\rtf1 ", "\\u20013?\\u25991?", "}", size); }},
        // Scripts that need complex shaping, without spaces: Devanagari conjuncts, joined Arabic,
        // Thai, and Hangul jamo whose vowels all join one leading consonant.
        {"devanagari",
         [](size_t size) {
             return Filled("{\\rtf1 ", "\\u2325?\\u2381?\\u2359?\\u2340?\\u2381?\\u2352?\\u2367?\\u2351?", "}", size);
         }},
        {"arabic",
         [](size_t size) {
             return Filled("{\\rtf1 ", "\\u1575?\\u1604?\\u1593?\\u1585?\\u1576?\\u1610?\\u1577?", "}", size);
         }},
        {"thai",
         [](size_t size) {
             return Filled("{\\rtf1 ", "\\u3616?\\u3634?\\u3625?\\u3634?\\u3652?\\u3607?\\u3618?", "}", size);
         }},
        {"jamo_vowels", [](size_t size) { return Filled("{\\rtf1 \\u4352?", "\\u4449?", "}", size); }},
        // A family emoji (four people joined by ZERO WIDTH JOINERs) over and over, no space.
        {"emoji_sequences",
         [](size_t size) {
             return Filled("{\\rtf1 ",
                           "\\u-10179?\\u-9111?\\u8205?\\u-10179?\\u-9111?\\u8205?\\u-10179?\\u-9113?\\u8205?"
                           "\\u-10179?\\u-9114?",
                           "}", size);
         }},
        // A letter and an emoji presentation selector, over and over.
        {"variation_selectors", [](size_t size) { return Filled("{\\rtf1 ", "a\\u-497?", "}", size); }},
        // Latin and Hebrew letters in turn: a change of direction at every character.
        {"mixed_directions", [](size_t size) { return Filled("{\\rtf1 ", "a\\u1488?", "}", size); }},
        // Latin and Cyrillic letters in turn: a change of script at every character.
        {"mixed_scripts", [](size_t size) { return Filled("{\\rtf1 ", "a\\u1078?", "}", size); }},
        // Hebrew and digits in turn: a number in right-to-left text is an embedding of its own.
        {"digits_in_hebrew", [](size_t size) { return Filled("{\\rtf1 ", "\\u1488?1", "}", size); }},
        // Embeddings opened and closed around every letter.
        {"bidi_controls", [](size_t size) { return Filled("{\\rtf1 ", "\\u8235?a\\u8236?b", "}", size); }},
        // A character of the private use area, which no font of the box has.
        {"private_use", [](size_t size) { return Filled("{\\rtf1 ", "\\u-8192?", "}", size); }},
        // Latin letters too new for any font of the box, though the script has fonts enough.
        {"new_latin_letters", [](size_t size) { return Filled("{\\rtf1 ", "\\u-22592?\\u-22591?", "}", size); }},
        // Words at the smallest size a README may give, a line of the box holding hundreds of them.
        {"tiny_letters",
         [](size_t size) {
             return Filled("{\\rtf1\\fs2 ", "The quick brown fox jumps over the lazy dog. ", "}", size);
         }},
        // Every size a README may give, a letter each, from the smallest to the largest and again.
        {"every_size",
         [](size_t size) {
             std::string sizes;
             for (int halfPoints = 2; halfPoints <= 400; ++halfPoints) {
                 sizes += "\\fs" + std::to_string(halfPoints) + " a";
             }
             return Filled("{\\rtf1 ", sizes, "}", size);
         }},
    };
    return cases;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

} // namespace Tessarine::Testing
