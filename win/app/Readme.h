#pragma once
// Moves a disk's README between its RTF bytes and the README box, applies the format bar's
// commands to the box's selection, and makes, removes and finds links. A link's address lives on
// its characters in the box, so each linked stretch keeps its own through editing and undo, even
// beside another link of the same words. UI thread only.

#include "core/RtfDocument.h"
#include "core/RtfWriter.h"
#include "win/native/RichBox.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Tessarine::Win::App {

class Readme {
public:
    struct Size {
        const char16_t* Name;
        int HalfPoints;
    };
    // The sizes the format bar offers, in half-points.
    static constexpr std::array<Size, 3> Sizes = {{{u"Small", 18}, {u"Normal", 24}, {u"Large", 36}}};
    static constexpr int DefaultSize = 24;

    struct Ink {
        const char16_t* Name;
        // 0xRRGGBB; none is the automatic colour.
        std::optional<uint32_t> Colour;
    };
    // The text colours the format bar offers.
    static constexpr std::array<Ink, 4> Inks = {{
        {u"Plain", std::nullopt},
        {u"Red", 0xC0392Bu},
        {u"Blue", 0x1F4FD1u},
        {u"Green", 0x2E8B57u},
    }};

    explicit Readme(Native::RichBox& box);

    // Replaces the box's text and formats with the README's (empty bytes: an empty box whose
    // typing format is the default one); no undo step, no Changed.
    void Load(std::span<const uint8_t> bytes);
    // Load in two halves: the README read and made ready for the box, on any thread, and what is
    // made put into the box at once, on the UI thread.
    static std::shared_ptr<Native::RichBox::Contents> Prepare(std::span<const uint8_t> bytes);
    void Show(std::shared_ptr<Native::RichBox::Contents> contents);

    // The box as a README model, read stretch by stretch; the selection is left where it is.
    RtfDocument Document() const;
    // The box as README bytes; empty when the box holds no text.
    std::vector<uint8_t> Save() const;

    // A README as it came from its disk: its bytes, which the owner keeps, and what the box held
    // once they were shown.
    struct Arrived {
        std::shared_ptr<const void> Owner;
        std::span<const uint8_t> Bytes;
        std::shared_ptr<const Native::RichBox::Snapshot> Shown;
    };
    // A snapshot of the box as README bytes, on any thread. While it holds exactly the README that
    // arrived, those bytes are given back as they came, whatever length writing it would give;
    // otherwise writing stops once the bytes pass `room`, as they could never be stored.
    static RtfWritten SaveOf(const Native::RichBox::Snapshot& snapshot, size_t room,
                             const Arrived* arrived = nullptr);
    // Whether the two snapshots save as one README: the same text, paragraph alignments and run
    // formats, as the writer would be given them. On any thread.
    static bool SameReadme(const Native::RichBox::Snapshot& a, const Native::RichBox::Snapshot& b);

    // The format bar's commands, over the selection (an empty selection: the typing format). They
    // raise no Changed: the caller marks the README edited.
    // effect: Native::Cfe::Bold, Italic, Underline or StrikeOut. Sets it throughout the selection
    // unless it is already set throughout, in which case it clears it.
    void ToggleStyle(uint32_t effect);
    void SetSize(int halfPoints);
    // colour: 0xRRGGBB from Inks, or none for the automatic colour.
    void SetInk(std::optional<uint32_t> colour);
    void SetAlign(RtfAlignment alignment);
    // Links the selection to the address, or removes its link for none. False, with nothing
    // changed, for an empty selection or an address that is not a safe link.
    bool SetLink(const std::optional<QString>& address);

    // The address of the link holding the character at the index, or none.
    std::optional<QString> LinkAt(int index) const;
    // The selected text (paragraph ends as CR, line breaks as VT), or empty.
    QString SelectionText() const;

    // Of 18, 24 and 36 half-points, the nearest; a tie goes to the smaller.
    static int NearestSize(int halfPoints);
    // The box shows every size 1.1 times its nominal height: 11 twips per half-point.
    static int Twips(int halfPoints);
    // The nominal size in half-points of a box height in twips, before NearestSize.
    static int HalfPointsOf(int twips);
    // The box format of a run: every attribute set, the link mark when the run has a link.
    static Native::CharFormat ApplyRun(const RtfRun& run);

private:
    // Selects the range again unless it already is the selection: selecting anew would drop the
    // typing format an empty selection has just been given.
    void Reselect(int start, int end);

    Native::RichBox& box;
};

} // namespace Tessarine::Win::App
