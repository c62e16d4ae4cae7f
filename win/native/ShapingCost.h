#pragma once
// What laying out a stretch of text costs the text engine beyond its length, and the text shown in
// place of what would cost it without bound. The README box cuts its pieces by this weight rather
// than by their length alone, and shows every grapheme cluster as its first ClusterReach code
// units, so that no piece costs the engine much more than a piece of plain words, whatever it holds.
//
// Where the engine's time goes beyond a small cost per code unit:
// - each mark looks back over the marks before it for the letter it sits on, so a letter under
//   thousands of marks costs the square of their number, and so do marks after format characters;
// - a character the box's font lacks is looked for in the other fonts of the system, one by one,
//   those made for its script first: in every one when none has it;
// - each change of script or of direction, each embedding and each tab starts a run of its own.
// The weights are in code units of plain words, as measured with the fonts of a Debian desktop.

#include <QChar>
#include <QString>
#include <QStringView>
#include <vector>

namespace Tessarine::Win::Native {

class ShapingCost {
public:
    // The most code units of one grapheme cluster shown, and the most code units of marks shown
    // after the character they sit on: more than any written language or emoji sequence needs.
    static constexpr int ClusterReach = 32;
    // What is shown past the reach: VARIATION SELECTOR-1, a mark that draws nothing, joins its
    // cluster and its line as the marks it stands for do, and costs no search for a base or a font.
    static constexpr char16_t Hidden = 0xFE00;
    // A character the box's font has no glyph for that another font of the system has, of a script
    // fonts say they are made for, which the engine looks in first; and any other the box's font
    // lacks, which it may look for in every font.
    static constexpr int FallbackWeight = 2;
    static constexpr int MissingWeight = 32;
    // The most characters one stretch asks the fonts about: a question costs what laying the
    // character out does, once for all stretches.
    static constexpr int Asks = 64;
    // A change of script or direction, an embedding or a tab.
    static constexpr int TurnWeight = 8;

    // The weight the next character of a stretch read in order adds beyond its code units.
    int Next(char32_t c) {
        // Most text is ASCII letters, spaces and punctuation going on in the script and direction
        // they are in.
        if (c < 0x80 && c != u'\t' && c != u'\v') {
            const bool letter = (c | 0x20) >= u'a' && (c | 0x20) <= u'z';
            const bool digit = c >= u'0' && c <= u'9';
            if (letter ? script == QChar::Script_Latin && flow == Flow::Left : !(digit && rightToLeft)) {
                return 0;
            }
        }
        return Weigh(c);
    }

    // Whether the box's font has a glyph for the character; any thread.
    static bool InFont(char32_t c);
    // Whether some font of the system has a glyph for the character, as far as the answers known and
    // the asks left tell.
    bool InSomeFont(char32_t c);

    // The stretches of `text` shown as Hidden, in order: every code unit past ClusterReach from the
    // start of its grapheme cluster, and every mark past ClusterReach from the last character marks
    // sit on. `before` is the text just before it in its paragraph, ClusterReach units or fewer, for
    // a cluster that began there.
    struct Stretch {
        int Start = 0;
        int Length = 0;
    };
    static std::vector<Stretch> HiddenStretches(QStringView before, QStringView text);

private:
    enum class Flow { None, Left, Right, Number };
    // Whether the character turns the text to another script or direction.
    bool Turns(QChar::Script script, Flow flow);
    // Next, for what is not ASCII going on as it was.
    int Weigh(char32_t c);

    QChar::Script script = QChar::Script_Common;
    Flow flow = Flow::None;
    // The last character of a strong direction ran right to left, which puts numbers in a run apart.
    bool rightToLeft = false;
    int asks = Asks;
};

} // namespace Tessarine::Win::Native
