#include "win/app/Readme.h"

#include "core/Rtf.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace Tessarine::Win::App {
namespace {

using Native::CharFormat;
namespace Cfe = Native::Cfe;
namespace Cfm = Native::Cfm;
namespace Pfa = Native::Pfa;

constexpr char16_t Cr = u'\r';
constexpr char16_t Lf = u'\n';
constexpr char16_t Vt = u'\v';

std::u16string ToModelText(QStringView text) {
    std::u16string result(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
    std::replace(result.begin(), result.end(), Vt, Lf);
    return result;
}

QString ToBoxText(std::u16string_view text) {
    QString result = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    result.replace(QChar(Lf), QChar(Vt));
    return result;
}

int PfaOf(RtfAlignment alignment) {
    switch (alignment) {
    case RtfAlignment::Center:
        return Pfa::Center;
    case RtfAlignment::Right:
        return Pfa::Right;
    default:
        return Pfa::Left;
    }
}

RtfAlignment AlignmentOf(int pfa) {
    switch (pfa) {
    case Pfa::Right:
        return RtfAlignment::Right;
    case Pfa::Center:
        return RtfAlignment::Center;
    default:
        return RtfAlignment::Left;
    }
}

// The addresses of one reading of the box, each copied once: the many runs of one long address
// share its copy, which also tells two runs' addresses apart by where they are kept.
class SharedAddresses {
public:
    const std::shared_ptr<const std::u16string>& Of(const QString& address) {
        auto [found, added] = kept.try_emplace(address.constData());
        if (added) {
            found->second = std::make_shared<const std::u16string>(address.toStdU16String());
        }
        return found->second;
    }

private:
    std::unordered_map<const QChar*, std::shared_ptr<const std::u16string>> kept;
};

// The run format of one character as the box reports it, text empty, its link's address included;
// a link is never underlined.
RtfRun RunFormatOf(const CharFormat& format, SharedAddresses& addresses) {
    const bool linked = (format.Effects & Cfe::Link) != 0;
    std::optional<RtfColor> colour;
    if ((format.Effects & Cfe::AutoColor) == 0) {
        colour = RtfColor{static_cast<uint8_t>(format.Color >> 16), static_cast<uint8_t>(format.Color >> 8),
                          static_cast<uint8_t>(format.Color)};
    }
    const bool bold = (format.Effects & Cfe::Bold) != 0;
    const bool italic = (format.Effects & Cfe::Italic) != 0;
    const bool underline = (format.Effects & Cfe::Underline) != 0 && !linked;
    const bool strike = (format.Effects & Cfe::StrikeOut) != 0;
    const int size = Readme::NearestSize(Readme::HalfPointsOf(format.Height));
    if (!linked) {
        return RtfRun(std::u16string(), bold, italic, underline, strike, size, colour, std::nullopt);
    }
    const std::shared_ptr<const std::u16string>& address = addresses.Of(format.Link);
    return RtfRun(std::u16string(), bold, italic, underline, strike, size, colour, address, *address);
}

// Formats of two runs of one reading of the box: addresses kept once compare by where they are.
bool SameFormat(const RtfRun& a, const RtfRun& b) {
    const auto& linkA = a.Link();
    const auto& linkB = b.Link();
    const bool sameLink = linkA.has_value() == linkB.has_value() &&
                          (!linkA || (linkA->data() == linkB->data() && linkA->size() == linkB->size()));
    return sameLink && a.Bold() == b.Bold() && a.Italic() == b.Italic() && a.Underline() == b.Underline() &&
           a.Strike() == b.Strike() && a.Size() == b.Size() && a.Color() == b.Color();
}

// The position just past the last character that is not a paragraph end: the paragraphs from there
// on are empty, and a README does not keep them.
int TextEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == QChar(Cr)) {
        --end;
    }
    return int(end);
}

// Gives the README a snapshot saves to the sink, paragraph by paragraph and run by run, until the
// sink has stopped: stretches of one saved format join into one run within a paragraph. The sink
// has StartParagraph, AddRun, EndParagraph and Stopped, as RtfWriter has.
template <typename Sink>
void ReadReadme(const Native::RichBox::Snapshot& snapshot, Sink& sink) {
    const QString& text = Native::RichBox::TextOf(snapshot);
    const int end = TextEnd(text);
    if (end == 0) {
        return;
    }
    const QStringView view(text);
    SharedAddresses addresses;
    std::optional<RtfRun> current;
    std::u16string collected;
    bool open = false;
    const auto flush = [&] {
        if (current && !collected.empty()) {
            std::replace(collected.begin(), collected.end(), Vt, Lf);
            sink.AddRun(current->WithText(std::move(collected)));
            collected.clear();
        }
    };
    const auto close = [&] {
        if (open) {
            flush();
            current.reset();
            sink.EndParagraph();
            open = false;
        }
    };
    Native::RichBox::Read(
        snapshot,
        [&](int start, int /*stop*/, int alignment) {
            close();
            if (start >= end || sink.Stopped()) {
                return false;
            }
            // An empty paragraph keeps its alignment too: Enter at the start of a centred line
            // leaves a centred empty line above it, which text typed there later is centred in.
            sink.StartParagraph(AlignmentOf(alignment));
            open = true;
            return true;
        },
        [&](const Native::FormatRun& stretch) {
            RtfRun format = RunFormatOf(stretch.Format, addresses);
            if (!current || !SameFormat(*current, format)) {
                flush();
                current = std::move(format);
            }
            const QStringView part = view.sliced(stretch.Start, stretch.End - stretch.Start);
            collected.append(reinterpret_cast<const char16_t*>(part.utf16()), size_t(part.size()));
            return !sink.Stopped();
        });
    close();
}

// Keeps what it is given as a README model.
class DocumentSink {
public:
    void StartParagraph(RtfAlignment value) { alignment = value; }
    void AddRun(RtfRun run) { runs.push_back(std::move(run)); }
    void EndParagraph() { paragraphs.emplace_back(alignment, std::exchange(runs, {})); }
    bool Stopped() const { return false; }
    RtfDocument Finish() { return RtfDocument(std::move(paragraphs)); }

private:
    RtfAlignment alignment = RtfAlignment::Left;
    std::vector<RtfRun> runs;
    std::vector<RtfParagraph> paragraphs;
};

// Numbers for the saved formats of stretches, shared by the readings of two snapshots: equal
// numbers, equal runs. A link's address counts by its characters, looked at once per copy of it.
class FormatNumbers {
public:
    int Of(const CharFormat& format) {
        const RtfRun run = RunFormatOf(format, addresses);
        const int link = run.Link() ? LinkNumber(format.Link) : -1;
        const int64_t colour = run.Color() ? int64_t(ColorKey(*run.Color())) : -1;
        const Key key{run.Bold(), run.Italic(), run.Underline(), run.Strike(), run.Size(), colour, link};
        return numbers.try_emplace(key, int(numbers.size())).first->second;
    }

private:
    using Key = std::tuple<bool, bool, bool, bool, int32_t, int64_t, int>;

    static uint32_t ColorKey(RtfColor colour) {
        return (uint32_t{colour.Red} << 16) | (uint32_t{colour.Green} << 8) | colour.Blue;
    }
    int LinkNumber(const QString& address) {
        auto [found, added] = linksByCopy.try_emplace(address.constData());
        if (added) {
            found->second = linksByText.try_emplace(address, int(linksByText.size())).first->second;
        }
        return found->second;
    }

    SharedAddresses addresses;
    std::map<Key, int> numbers;
    std::unordered_map<const QChar*, int> linksByCopy;
    std::map<QString, int> linksByText;
};

// What a snapshot saves, but for its text: each paragraph's alignment, and where each stretch of
// one saved format starts with the format's number.
struct Outline {
    std::vector<RtfAlignment> alignments;
    std::vector<std::pair<int, int>> formats;

    bool operator==(const Outline&) const = default;
};

Outline OutlineOf(const Native::RichBox::Snapshot& snapshot, int end, FormatNumbers& numbers) {
    Outline outline;
    Native::RichBox::Read(
        snapshot,
        [&](int start, int /*stop*/, int alignment) {
            if (start >= end) {
                return false;
            }
            outline.alignments.push_back(AlignmentOf(alignment));
            return true;
        },
        [&](const Native::FormatRun& stretch) {
            const int number = numbers.Of(stretch.Format);
            if (outline.formats.empty() || outline.formats.back().second != number) {
                outline.formats.emplace_back(stretch.Start, number);
            }
            return true;
        });
    return outline;
}

// The box format of a run, every attribute set, the link mark clear.
CharFormat FormatWithoutLink(const RtfRun& run) {
    CharFormat format;
    format.Mask = Cfm::All;
    if (run.Bold()) {
        format.Effects |= Cfe::Bold;
    }
    if (run.Italic()) {
        format.Effects |= Cfe::Italic;
    }
    if (run.Underline()) {
        format.Effects |= Cfe::Underline;
    }
    if (run.Strike()) {
        format.Effects |= Cfe::StrikeOut;
    }
    if (const std::optional<RtfColor>& colour = run.Color()) {
        format.Color = (uint32_t{colour->Red} << 16) | (uint32_t{colour->Green} << 8) | colour->Blue;
    } else {
        format.Effects |= Cfe::AutoColor;
    }
    format.Height = Readme::Twips(run.Size());
    return format;
}

CharFormat DefaultFormat() {
    return Readme::ApplyRun(RtfRun(std::u16string(), false, false, false, false, Readme::DefaultSize, std::nullopt,
                                   std::nullopt));
}

} // namespace

Readme::Readme(Native::RichBox& box) : box(box) {}

int Readme::NearestSize(int halfPoints) {
    int best = Sizes[0].HalfPoints;
    for (const Size& size : Sizes) {
        if (std::abs(static_cast<long long>(size.HalfPoints) - halfPoints) <
            std::abs(static_cast<long long>(best) - halfPoints)) {
            best = size.HalfPoints;
        }
    }
    return best;
}

int Readme::Twips(int halfPoints) {
    return static_cast<int>(std::lrintf(static_cast<float>(halfPoints) * 10.0f * 1.1f));
}

int Readme::HalfPointsOf(int twips) { return static_cast<int>(std::lrintf(static_cast<float>(twips) / 11.0f)); }

CharFormat Readme::ApplyRun(const RtfRun& run) {
    CharFormat format = FormatWithoutLink(run);
    if (run.Link()) {
        format.Effects |= Cfe::Link;
        format.Link = QString::fromUtf16(run.Link()->data(), static_cast<qsizetype>(run.Link()->size()));
    }
    return format;
}

void Readme::Load(std::span<const uint8_t> bytes) { Show(Prepare(bytes)); }

void Readme::Show(std::shared_ptr<Native::RichBox::Contents> contents) { box.Show(std::move(contents)); }

std::shared_ptr<Native::RichBox::Contents> Readme::Prepare(std::span<const uint8_t> bytes) {
    const RtfDocument document = bytes.empty() ? RtfDocument() : Rtf::Parse(bytes);

    // The reader keeps safe links only; anything else loads as plain text. Runs under one address
    // share its characters: each address is tested and copied for the box once.
    struct Address {
        QString text;
        bool safe;
    };
    std::map<std::pair<const char16_t*, size_t>, Address> addresses;
    // The paragraphs go to the box one at a time: a copy of them all would cost more than the box's
    // own text.
    const auto make = [&](size_t index, Native::TextParagraph& shown) {
        const RtfParagraph& paragraph = document.Paragraphs()[index];
        shown.Alignment = PfaOf(paragraph.Alignment());
        for (const RtfRun& run : paragraph.Runs()) {
            if (run.Text().empty()) {
                continue;
            }
            CharFormat format = FormatWithoutLink(run);
            if (const std::optional<std::u16string_view>& link = run.Link()) {
                auto [found, added] = addresses.try_emplace({link->data(), link->size()});
                if (added) {
                    found->second = {QString::fromUtf16(link->data(), static_cast<qsizetype>(link->size())),
                                     Rtf::IsSafeLink(*link)};
                }
                if (found->second.safe) {
                    format.Effects |= Cfe::Link;
                    format.Link = found->second.text;
                }
            }
            shown.Runs.push_back({ToBoxText(run.Text()), std::move(format)});
        }
    };
    return Native::RichBox::Prepare(document.Paragraphs().size(), make, DefaultFormat());
}

RtfDocument Readme::Document() const {
    DocumentSink sink;
    ReadReadme(*box.TakeSnapshot(), sink);
    return sink.Finish();
}

std::vector<uint8_t> Readme::Save() const {
    return SaveOf(*box.TakeSnapshot(), std::numeric_limits<size_t>::max()).Bytes;
}

RtfWritten Readme::SaveOf(const Native::RichBox::Snapshot& snapshot, size_t room, const Arrived* arrived) {
    if (arrived && arrived->Shown && SameReadme(snapshot, *arrived->Shown)) {
        return {std::vector<uint8_t>(arrived->Bytes.begin(), arrived->Bytes.end()), std::nullopt};
    }
    RtfWriter writer(room);
    ReadReadme(snapshot, writer);
    return writer.Finish();
}

bool Readme::SameReadme(const Native::RichBox::Snapshot& a, const Native::RichBox::Snapshot& b) {
    const QString& textA = Native::RichBox::TextOf(a);
    const QString& textB = Native::RichBox::TextOf(b);
    const int end = TextEnd(textA);
    if (TextEnd(textB) != end || QStringView(textA).first(end) != QStringView(textB).first(end)) {
        return false;
    }
    FormatNumbers numbers;
    return OutlineOf(a, end, numbers) == OutlineOf(b, end, numbers);
}

void Readme::Reselect(int start, int end) {
    if (box.GetSelection() != std::pair(start, end)) {
        box.Select(start, end);
    }
}

void Readme::ToggleStyle(uint32_t effect) {
    const auto [start, end] = box.GetSelection();
    const CharFormat current = box.GetCharFormat(start, end);
    const bool on = (current.Mask & effect) != 0 && (current.Effects & effect) != 0;
    box.SetCharFormat(start, end, CharFormat{.Mask = effect, .Effects = on ? 0 : effect});
    Reselect(start, end);
}

void Readme::SetSize(int halfPoints) {
    const auto [start, end] = box.GetSelection();
    box.SetCharFormat(start, end, CharFormat{.Mask = Cfm::Size, .Height = Twips(halfPoints)});
    Reselect(start, end);
}

void Readme::SetInk(std::optional<uint32_t> colour) {
    const auto [start, end] = box.GetSelection();
    CharFormat format{.Mask = Cfm::Color};
    if (colour) {
        format.Color = *colour & 0xFFFFFF;
    } else {
        format.Effects = Cfe::AutoColor;
    }
    box.SetCharFormat(start, end, format);
    Reselect(start, end);
}

void Readme::SetAlign(RtfAlignment alignment) {
    const auto [start, end] = box.GetSelection();
    box.SetAlignment(start, end, PfaOf(alignment));
    Reselect(start, end);
}

bool Readme::SetLink(const std::optional<QString>& address) {
    const auto [start, end] = box.GetSelection();
    if (end <= start || end > box.Length()) {
        return false;
    }
    std::optional<std::u16string> target;
    if (address) {
        target = ToModelText(*address);
        if (!Rtf::IsSafeLink(*target)) {
            return false;
        }
    }
    // Only the selection's characters change: another stretch of the same words keeps its link.
    box.SetCharFormat(start, end,
                      CharFormat{.Mask = Cfm::Link,
                                 .Effects = target ? Cfe::Link : 0,
                                 .Link = target ? QString::fromStdU16String(*target) : QString()});
    Reselect(start, end);
    return true;
}

// Reads the format at the index without selecting anything: selecting would scroll the box to the
// character read and then back to the caret.
std::optional<QString> Readme::LinkAt(int index) const {
    const std::optional<CharFormat> format = box.FormatAt(index);
    if (!format || (format->Effects & Cfe::Link) == 0) {
        return std::nullopt;
    }
    return format->Link;
}

QString Readme::SelectionText() const {
    const auto [start, end] = box.GetSelection();
    if (end <= start || end > box.Length()) {
        return {};
    }
    return box.GetText().mid(start, end - start);
}

} // namespace Tessarine::Win::App
